// The fingerprint of a note's text that a save names as the text its edit began from: a 32-bit
// FNV-1a hash of the UTF-8 bytes, as the store computes it. When the stored text is another by
// the time the save arrives (the notes folder or another program changed it), the store keeps
// that text as a note of its own instead of writing over it.

const encoder = new TextEncoder();

export function contentFingerprint(text: string): number {
  let hash = 0x811c9dc5;
  for (const byte of encoder.encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193);
  }
  return hash >>> 0;
}
