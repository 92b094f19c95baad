/*
 * Checks how a note's mode (the language passed on create or save) shapes what the organizing pass
 * derives from the same text, namely the auto title with its source and the tags. The fixture
 * class adds one query helper over the store fixture. Each test creates notes through the store
 * and then reads the resulting rows back with raw SQL.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "db/note_store.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

class OrganizationSyntaxTest : public StoreTest {
 protected:
  // Reads one note's row as "title | source", so one string comparison checks both what the title
  // is and how it was found.
  std::string title_and_source(const std::string& id) {
    // COALESCE turns a NULL auto_title_source into "-", so a note with no automatic title still
    // gives a comparable string instead of a NULL cell.
    return scalar("SELECT title || ' | ' || COALESCE(auto_title_source, '-') FROM notes WHERE id = '" + id + "'");
  }
};

// The pass reads each note in its own mode, and a save that changes only the
// mode organizes the note again.
TEST_F(OrganizationSyntaxTest, TitlesFollowTheModeOfEachSave) {
  const std::string content = "# Setup steps\nimport os\nprint(os.listdir())";
  const auto note = create("", content, "Python");
  // In Python mode the "# Setup steps" line and the import line do not become the title; the test
  // expects the print line, found by the first-line heuristic.
  EXPECT_EQ(title_and_source(note.id), "print(os.listdir()) | heuristic:first_line");

  // Same content, only the mode changes; the expected heading title shows that this save alone
  // triggers organizing again.
  const auto markdown = db::save_note(db_path(), {note.id, note.title, content, "Markdown"});
  ASSERT_TRUE(markdown) << markdown.error();
  EXPECT_EQ(title_and_source(note.id), "Setup steps | heuristic:first_heading");

  // In C mode the #include line is expected not to count as a heading, so the title falls back to
  // the first-line heuristic.
  const auto c = db::save_note(db_path(), {note.id, markdown->title, "#include <stdio.h>\nint main(void) {}", "C"});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(title_and_source(note.id), "int main(void) {} | heuristic:first_line");
}

// Fenced code gives a Markdown note no tags; the same text in plain text does.
TEST_F(OrganizationSyntaxTest, FencedCodeGivesNoTagsInMarkdown) {
  // The phrase "kubectl apply" appears three times, but only inside a fence, and a link follows,
  // so the two modes can be compared on identical text.
  const std::string content =
      "Deploy steps\n```\nkubectl apply kubectl apply\nkubectl apply\n```\nSee [the "
      "runbook](https://wiki.example.com/x)";
  const auto markdown = create("", content, "Markdown");
  const auto plain = create("", content, "Plain Text");
  const auto tags_of = [&](const std::string& id) {
    return rows("SELECT tag_id FROM note_tags WHERE note_id = '" + id + "' ORDER BY tag_id");
  };
  const std::vector<std::string> markdown_tags = tags_of(markdown.id);
  const std::vector<std::string> plain_tags = tags_of(plain.id);
  // Text inside the Markdown fence must give no tag at all.
  for (const std::string& tag : markdown_tags) {
    EXPECT_EQ(tag.find("kubectl"), std::string::npos) << tag;
  }
  // Even in plain text the link's URL must not turn into a tag.
  for (const std::string& tag : plain_tags) {
    EXPECT_EQ(tag.find("wiki"), std::string::npos) << tag;
    EXPECT_EQ(tag.find("http"), std::string::npos) << tag;
  }
  // The plain-text note, which reads the fenced lines as ordinary text, is expected to get the
  // repeated phrase as the tag "kubectl-apply".
  EXPECT_NE(std::find(plain_tags.begin(), plain_tags.end(), "kubectl-apply"), plain_tags.end())
      << ::testing::PrintToString(plain_tags);
}

}  // namespace
}  // namespace penwick::testing
