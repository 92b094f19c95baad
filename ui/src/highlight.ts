// Turning the backend's marked search text into pieces the views draw as plain text. The markers
// are the only thing read from the text; whatever else it holds (markup included) stays text.

export const HIGHLIGHT_OPEN = "__penwick_open__";
export const HIGHLIGHT_CLOSE = "__penwick_close__";

/** A stretch of marked text: highlighted when it stood between an open and a close marker. */
export interface HighlightPiece {
  text: string;
  highlighted: boolean;
}

/**
 * Cuts marked text into plain and highlighted pieces, left to right, without the markers. An open
 * marker without a close marker after it leaves the rest of the text, marker included, plain.
 * Empty pieces are left out.
 */
export function splitHighlights(marked: string): HighlightPiece[] {
  const pieces: HighlightPiece[] = [];
  const push = (text: string, highlighted: boolean) => {
    if (text === "") return;
    const last = pieces[pieces.length - 1];
    if (last && !last.highlighted && !highlighted) last.text += text;
    else pieces.push({ text, highlighted });
  };
  let position = 0;
  for (;;) {
    const open = marked.indexOf(HIGHLIGHT_OPEN, position);
    const close = open < 0 ? -1 : marked.indexOf(HIGHLIGHT_CLOSE, open + HIGHLIGHT_OPEN.length);
    if (close < 0) {
      push(marked.slice(position), false);
      return pieces;
    }
    push(marked.slice(position, open), false);
    push(marked.slice(open + HIGHLIGHT_OPEN.length, close), true);
    position = close + HIGHLIGHT_CLOSE.length;
  }
}

/** The text as the user reads it: the markers dropped the way `splitHighlights` drops them. */
export function unmarkedText(marked: string): string {
  return splitHighlights(marked)
    .map((piece) => piece.text)
    .join("");
}
