// Loaded on demand by the fixture, as the real page loads its syntax modes.
export function answer() {
  return "lazy chunk loaded";
}
