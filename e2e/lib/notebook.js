// A small notebook of realistic notes whose topics recur, so the organization engine forms smart
// collections, files the notes with reasons and tags them. Written through penwick-cli.
import { store } from "./page.js";

export const SAMPLE_NOTES = [
  {
    content:
      "# Budget review for March\n\nThe quarterly budget is tight. Travel budget down 12 %, tooling budget flat.\n\n- Move the budget spreadsheet to the shared drive\n- Ask finance about the budget forecast\n- Budget sync with Dana on Thursday",
    language: "Markdown",
  },
  {
    content:
      "# Budget forecast\n\nForecast the budget for the next two quarters. Hiring plan drives most of the budget.\n\n| Quarter | Budget |\n|---|---|\n| Q2 | 48k |\n| Q3 | 52k |",
    language: "Markdown",
  },
  {
    content:
      "Budget notes from the finance call\n\nThe budget owner wants weekly numbers. Keep the budget sheet current and flag overruns early.",
    language: "Plain Text",
  },
  {
    content:
      "# Garden planting plan\n\nTomatoes and basil go in the south garden bed. Water the garden every morning.\n\n- Compost the garden beds in April\n- Order seeds for the herb garden",
    language: "Markdown",
  },
  {
    content:
      "# Garden watering schedule\n\nThe garden needs deep watering twice a week in summer. Drip lines for the vegetable garden.",
    language: "Markdown",
  },
  {
    content:
      "Garden ideas\n\nA small pond at the end of the garden, climbing roses on the garden fence, a bench under the apple tree.",
    language: "Plain Text",
  },
  {
    content:
      '# Release checklist\n\n1. Freeze the release branch\n2. Run the release tests\n3. Write the release notes\n\n```sh\ngit tag -s v0.29.0 -m "Release 0.29.0"\n```',
    language: "Markdown",
  },
  {
    content:
      "# Release notes draft\n\nThis release brings faster search, a calmer sidebar and seven themes. Release date: end of the month.",
    language: "Markdown",
  },
  {
    content:
      'def release_version(tag: str) -> tuple[int, int, int]:\n    """Parse a release tag such as v0.29.0."""\n    major, minor, patch = tag.lstrip("v").split(".")\n    return int(major), int(minor), int(patch)\n\n\nif __name__ == "__main__":\n    # Print the release tuple for the current tag.\n    print(release_version("v0.29.0"))\n',
    language: "Python",
  },
  {
    content:
      "Reading list\n\nThe Pragmatic Programmer, A Philosophy of Software Design, Thinking in Systems.",
    language: "Plain Text",
  },
];

/** Stores the sample notes in the sandbox's database; gives their records in the order written. */
export async function writeSampleNotebook(sandbox) {
  const records = [];
  for (const { content, language } of SAMPLE_NOTES) {
    records.push(await store(sandbox, "create_note", { input: { title: "", content, language } }));
  }
  return records;
}
