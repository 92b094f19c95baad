import { createRoot } from "react-dom/client";
import "./styles.css";
import { DEFAULT_VIEW_SETTINGS } from "./viewSettings";
import { Root } from "./views/Root";

// The theme is applied before the first draw so the page never flashes in another palette.
document.documentElement.dataset.theme = DEFAULT_VIEW_SETTINGS.theme;

createRoot(document.getElementById("root")!).render(<Root />);
