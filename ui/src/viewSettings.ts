// View settings the page passes to its views. Fixed at their defaults until the settings menu
// lets the user change and keep them.

export interface ViewSettings {
  theme: string;
  zoom: number;
  editorFontSize: number;
  showCollectionCounts: boolean;
  showIndentGuides: boolean;
  showMinimap: boolean;
}

export const DEFAULT_VIEW_SETTINGS: ViewSettings = {
  theme: "off-white",
  zoom: 1,
  editorFontSize: 16,
  showCollectionCounts: false,
  showIndentGuides: false,
  showMinimap: false,
};
