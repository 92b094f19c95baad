import { createRoot } from "react-dom/client";
import "./styles.css";
import { startPageView } from "./pageView";
import { Root } from "./views/Root";

// The stored theme and zoom are applied before the first draw, so the page never flashes in
// another palette or size.
startPageView();

createRoot(document.getElementById("root")!).render(<Root />);
