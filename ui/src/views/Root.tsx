// The root view: starts the workspace, chooses between the start-up screens and the workspace,
// and holds the dialogs' open state.

import { useCallback, useEffect, useState } from "react";
import { installShellHooks } from "../shellHooks";
import { DEFAULT_VIEW_SETTINGS } from "../viewSettings";
import { useWorkspaceStore } from "../workspaceStore";
import { PlainLayout } from "./PlainLayout";
import { ErrorScreen, LoadingScreen } from "./StartupScreens";
import { SyntaxPicker } from "./SyntaxPicker";
import { UpdatePrompt } from "./UpdatePrompt";
import { UpdateRow } from "./UpdateRow";

export function Root() {
  const loadState = useWorkspaceStore((state) => state.loadState);
  const [syntaxPicker, setSyntaxPicker] = useState({ open: false, focusSignal: 0 });

  useEffect(() => {
    void useWorkspaceStore.getState().bootstrap();
    return () => {
      void useWorkspaceStore.getState().flushActiveNote();
    };
  }, []);

  useEffect(() => installShellHooks(), []);

  const openSyntaxPicker = useCallback(
    () => setSyntaxPicker((state) => ({ open: true, focusSignal: state.focusSignal + 1 })),
    [],
  );
  const closeSyntaxPicker = useCallback(() => setSyntaxPicker((state) => ({ ...state, open: false })), []);

  if (loadState === "idle" || loadState === "loading") return <LoadingScreen />;
  if (loadState === "error") return <ErrorScreen />;
  return (
    <>
      <PlainLayout settings={DEFAULT_VIEW_SETTINGS} onOpenSyntaxPicker={openSyntaxPicker} />
      <SyntaxPicker
        open={syntaxPicker.open}
        focusSignal={syntaxPicker.focusSignal}
        onClose={closeSyntaxPicker}
      />
      {/* Until the settings menu exists, the update row waits at the bottom left. */}
      <div className="update-row-dock">
        <UpdateRow />
      </div>
      <UpdatePrompt />
    </>
  );
}
