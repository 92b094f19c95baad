// The root view: starts the workspace, chooses between the start-up screens and the workspace,
// and draws the dialogs over it.

import { useEffect } from "react";
import { useShallow } from "zustand/react/shallow";
import { useLayoutStore, type DialogName } from "../layout/layoutStore";
import { installShellHooks } from "../shellHooks";
import { installTransferHooks } from "../transfer";
import { useWorkspaceStore } from "../workspaceStore";
import { SearchPanel } from "./SearchPanel";
import { ErrorScreen, LoadingScreen } from "./StartupScreens";
import { SyntaxPicker } from "./SyntaxPicker";
import { ThemePicker } from "./ThemePicker";
import { DropHint, ExportRow } from "./TransferViews";
import { UpdatePrompt } from "./UpdatePrompt";
import { UpdateRow } from "./UpdateRow";
import { Workspace } from "./Workspace";

const closers: Record<DialogName, () => void> = {
  search: () => useLayoutStore.getState().closeDialog("search"),
  syntaxPicker: () => useLayoutStore.getState().closeDialog("syntaxPicker"),
  themePicker: () => useLayoutStore.getState().closeDialog("themePicker"),
};

// The settings menu's rows of the export and the updater; they draw nothing outside the desktop
// shell.
const settingsMenuRows = (
  <>
    <ExportRow />
    <UpdateRow />
  </>
);

export function Root() {
  const loadState = useWorkspaceStore((state) => state.loadState);
  const { dialog, focusSignals } = useLayoutStore(
    useShallow(({ dialog, focusSignals }) => ({ dialog, focusSignals })),
  );

  useEffect(() => {
    void useWorkspaceStore.getState().bootstrap();
    return () => {
      void useWorkspaceStore.getState().flushActiveNote();
    };
  }, []);

  useEffect(() => installShellHooks(), []);
  useEffect(() => installTransferHooks(), []);

  if (loadState === "idle" || loadState === "loading") return <LoadingScreen />;
  if (loadState === "error") return <ErrorScreen />;
  return (
    <>
      <Workspace settingsMenuRows={settingsMenuRows} />
      <SearchPanel open={dialog === "search"} focusSignal={focusSignals.search} onClose={closers.search} />
      <SyntaxPicker
        open={dialog === "syntaxPicker"}
        focusSignal={focusSignals.syntaxPicker}
        onClose={closers.syntaxPicker}
      />
      <ThemePicker
        open={dialog === "themePicker"}
        focusSignal={focusSignals.themePicker}
        onClose={closers.themePicker}
      />
      <UpdatePrompt />
      <DropHint />
    </>
  );
}
