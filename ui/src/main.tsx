import { createRoot } from "react-dom/client";
import "./styles.css";
import { startPageView } from "./pageView";
import { useTransferStore } from "./transfer";
import { Root } from "./views/Root";
import { useWorkspaceStore } from "./workspaceStore";

// The stored theme and zoom are applied before the first draw, so the page never flashes in
// another palette or size.
startPageView();

// Text brought back from an earlier run is announced on the title bar's status line for a while.
const RECOVERY_NOTICE_MS = 30_000;
useWorkspaceStore.subscribe((state, previous) => {
  const text = state.recoveryNotice;
  if (text === null || text === previous.recoveryNotice) return;
  const notice = { text, failed: false, detail: null };
  useTransferStore.setState({ notice });
  setTimeout(() => {
    if (useTransferStore.getState().notice === notice) useTransferStore.setState({ notice: null });
  }, RECOVERY_NOTICE_MS);
});

createRoot(document.getElementById("root")!).render(<Root />);
