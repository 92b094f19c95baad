// The sidebar: new note, search, the collections with their notes, and the settings entry.

import type React from "react";

export interface SidebarProps {
  collapsed: boolean;
  onToggleCollapsed(): void;
  onOpenSearch(): void;
  onOpenSyntaxPicker(): void;
  showCollectionCounts: boolean;
  /** Draws the settings menu's rows; the sidebar owns whether it is open, where it sits and how it closes. */
  renderSettingsMenu?: (close: () => void) => React.ReactNode;
}

export function Sidebar({ collapsed }: SidebarProps) {
  return <aside className={collapsed ? "sidebar sidebar-collapsed" : "sidebar"} aria-label="Sidebar" />;
}
