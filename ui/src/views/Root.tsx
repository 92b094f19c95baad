// The root view: starts the workspace, chooses between the start-up screens and the workspace,
// and holds the dialogs' open state.

import { useCallback, useEffect, useState } from "react";
import { installShellHooks } from "../shellHooks";
import { DEFAULT_VIEW_SETTINGS } from "../viewSettings";
import { useWorkspaceStore } from "../workspaceStore";
import { PlainLayout } from "./PlainLayout";
import { ErrorScreen, LoadingScreen } from "./StartupScreens";
import { SearchPanel } from "./SearchPanel";
import { SyntaxPicker } from "./SyntaxPicker";

export function Root() {
  const loadState = useWorkspaceStore((state) => state.loadState);
  const [syntaxPicker, setSyntaxPicker] = useState({ open: false, focusSignal: 0 });
  const [searchPanel, setSearchPanel] = useState({ open: false, focusSignal: 0 });

  useEffect(() => {
    void useWorkspaceStore.getState().bootstrap();
    return () => {
      void useWorkspaceStore.getState().flushActiveNote();
    };
  }, []);

  useEffect(() => installShellHooks(), []);

  // Opening one dialog closes the other.
  const openSyntaxPicker = useCallback(() => {
    setSearchPanel((state) => ({ ...state, open: false }));
    setSyntaxPicker((state) => ({ open: true, focusSignal: state.focusSignal + 1 }));
  }, []);
  const closeSyntaxPicker = useCallback(() => setSyntaxPicker((state) => ({ ...state, open: false })), []);
  const openSearch = useCallback(() => {
    setSyntaxPicker((state) => ({ ...state, open: false }));
    setSearchPanel((state) => ({ open: true, focusSignal: state.focusSignal + 1 }));
  }, []);
  const closeSearch = useCallback(() => setSearchPanel((state) => ({ ...state, open: false })), []);

  // Ctrl+K (or Cmd+K) without Shift opens the search panel, wherever the focus is.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.isComposing || event.altKey || event.shiftKey || !(event.ctrlKey || event.metaKey)) return;
      if (event.key.toLowerCase() !== "k") return;
      event.preventDefault();
      event.stopPropagation();
      if (useWorkspaceStore.getState().loadState === "ready") openSearch();
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [openSearch]);

  if (loadState === "idle" || loadState === "loading") return <LoadingScreen />;
  if (loadState === "error") return <ErrorScreen />;
  return (
    <>
      <PlainLayout
        settings={DEFAULT_VIEW_SETTINGS}
        onOpenSyntaxPicker={openSyntaxPicker}
        onOpenSearch={openSearch}
      />
      <SearchPanel open={searchPanel.open} focusSignal={searchPanel.focusSignal} onClose={closeSearch} />
      <SyntaxPicker
        open={syntaxPicker.open}
        focusSignal={syntaxPicker.focusSignal}
        onClose={closeSyntaxPicker}
      />
    </>
  );
}
