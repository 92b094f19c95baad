// The minimap strip at the right of the editor: one bar per group of lines and a box for the
// visible part. Line shapes are kept per line; bars are redrawn when the text or the strip's
// height changes, the box at most once per frame as the editor scrolls or resizes.

import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { LineCache } from "./lineCache";
import {
  lineShape,
  minimapBars,
  minimapRows,
  scrollTopForPress,
  visibleBox,
  type LineShape,
  type MinimapBar,
  type ScrollMetrics,
  type VisibleBox,
} from "./minimapGeometry";

interface Measured {
  stripHeight: number;
  scroll: ScrollMetrics;
}

class Minimap {
  private readonly strip: HTMLDivElement;
  private readonly barLayer: HTMLDivElement;
  private readonly box: HTMLDivElement;
  private readonly shapes: LineCache<LineShape>;
  private stripHeight: number | null = null;
  private barsStale = true;
  private barElements: HTMLDivElement[] = [];
  private drawnBars: MinimapBar[] = [];
  private drawnPitch = -1;
  private drawnBox: VisibleBox = { top: -1, height: -1 };
  private readonly measureRequest = {
    read: (): Measured => ({
      stripHeight: this.strip.clientHeight,
      scroll: {
        clientHeight: this.view.scrollDOM.clientHeight,
        scrollHeight: this.view.scrollDOM.scrollHeight,
        scrollTop: this.view.scrollDOM.scrollTop,
      },
    }),
    write: (measured: Measured) => this.draw(measured),
  };

  constructor(private readonly view: EditorView) {
    this.shapes = new LineCache(view.state.doc, lineShape);
    this.strip = document.createElement("div");
    this.strip.className = "pw-minimap";
    this.strip.setAttribute("aria-hidden", "true");
    this.barLayer = document.createElement("div");
    this.barLayer.className = "pw-minimap-bars";
    this.box = document.createElement("div");
    this.box.className = "pw-minimap-box";
    this.strip.append(this.barLayer, this.box);
    this.strip.addEventListener("mousedown", this.onPress);
    view.dom.appendChild(this.strip);
    view.scrollDOM.addEventListener("scroll", this.onScroll, { passive: true });
    view.requestMeasure(this.measureRequest);
  }

  update(update: ViewUpdate): void {
    if (update.docChanged) {
      this.shapes.update(update.changes, update.startState.doc, update.state.doc);
      this.barsStale = true;
    }
    if (update.docChanged || update.geometryChanged || update.heightChanged || update.viewportChanged) {
      update.view.requestMeasure(this.measureRequest);
    }
  }

  destroy(): void {
    this.view.scrollDOM.removeEventListener("scroll", this.onScroll);
    this.strip.remove();
  }

  private readonly onScroll = () => this.view.requestMeasure(this.measureRequest);

  private readonly onPress = (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const rect = this.strip.getBoundingClientRect();
    const scroller = this.view.scrollDOM;
    scroller.scrollTop = scrollTopForPress(event.clientY - rect.top, rect.height, {
      clientHeight: scroller.clientHeight,
      scrollHeight: scroller.scrollHeight,
      scrollTop: scroller.scrollTop,
    });
    this.view.focus();
  };

  private draw({ stripHeight, scroll }: Measured): void {
    if (stripHeight !== this.stripHeight) {
      this.stripHeight = stripHeight;
      this.barsStale = true;
    }
    if (this.barsStale) {
      this.barsStale = false;
      this.drawBars(stripHeight);
    }
    const box = visibleBox(scroll, stripHeight);
    if (box.top !== this.drawnBox.top || box.height !== this.drawnBox.height) {
      this.drawnBox = box;
      this.box.style.top = `${box.top}px`;
      this.box.style.height = `${box.height}px`;
    }
  }

  private drawBars(stripHeight: number): void {
    const height = stripHeight > 0 ? stripHeight : null;
    const bars = minimapBars(this.shapes.lines, height);
    const pitch = Math.max(0, stripHeight - 12) / minimapRows(height);
    while (this.barElements.length < bars.length) {
      const element = document.createElement("div");
      element.className = "pw-minimap-bar";
      this.barLayer.appendChild(element);
      this.barElements.push(element);
    }
    while (this.barElements.length > bars.length) this.barElements.pop()!.remove();
    // Typing changes one bar at a time; only bars that differ are written, to keep style work small.
    const moved = pitch !== this.drawnPitch;
    bars.forEach((bar, index) => {
      const old = this.drawnBars[index];
      const style = this.barElements[index].style;
      if (moved || !old) {
        style.top = `${6 + index * pitch}px`;
        style.height = `${Math.max(1, pitch * 0.62)}px`;
      }
      if (!old || old.offset !== bar.offset) style.left = `${bar.offset}%`;
      if (!old || old.width !== bar.width) style.width = `${bar.width}%`;
      if (!old || old.opacity !== bar.opacity) style.opacity = String(bar.opacity);
    });
    this.drawnBars = bars;
    this.drawnPitch = pitch;
  }
}

/** The minimap strip. */
export const minimap = ViewPlugin.fromClass(Minimap);

/** Lays the scroller out beside the strip. */
export const minimapTheme = [
  EditorView.editorAttributes.of({ class: "pw-has-minimap" }),
  EditorView.theme({
    "&.pw-has-minimap .cm-scroller": { marginRight: "58px" },
  }),
];
