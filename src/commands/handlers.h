// The handler of each command, one file per command family. Each reads its
// arguments in the documented order and calls one operation.
#pragma once

#include "commands/router.h"
#include "core/result.h"

namespace penwick::commands {

using Handler = Result<Json> (*)(const Json& args, const CommandContext& context);

// note_commands.cpp
Result<Json> handle_list_notes(const Json& args, const CommandContext& context);
// Every handler has the Handler signature so the router's table can hold them all. Each returns
// either JSON or the error text of its first failing step.
Result<Json> handle_get_note(const Json& args, const CommandContext& context);
Result<Json> handle_create_note(const Json& args, const CommandContext& context);
// The answer is the saved note, plus a conflictCopy object with id and title when the store made
// one.
Result<Json> handle_save_note(const Json& args, const CommandContext& context);
Result<Json> handle_delete_note(const Json& args, const CommandContext& context);
Result<Json> handle_search_notes(const Json& args, const CommandContext& context);

// list_commands.cpp
Result<Json> handle_list_sidebar(const Json& args, const CommandContext& context);
// offset defaults to 0 and an absent or null collectionId is passed on as no id; limit has no
// default.
Result<Json> handle_list_notes_page(const Json& args, const CommandContext& context);
Result<Json> handle_get_note_summaries(const Json& args, const CommandContext& context);

// collection_commands.cpp
Result<Json> handle_list_collections(const Json& args, const CommandContext& context);
Result<Json> handle_rename_collection(const Json& args, const CommandContext& context);
// Answers with the ids of the notes the deletion took.
Result<Json> handle_delete_collection(const Json& args, const CommandContext& context);
Result<Json> handle_move_note_to_collection(const Json& args, const CommandContext& context);

// deleted_note_commands.cpp
Result<Json> handle_list_deleted_notes(const Json& args, const CommandContext& context);
Result<Json> handle_restore_notes(const Json& args, const CommandContext& context);
Result<Json> handle_purge_notes(const Json& args, const CommandContext& context);
Result<Json> handle_purge_deleted_notes(const Json& args, const CommandContext& context);

// app_commands.cpp
Result<Json> handle_backup_notes_for_update(const Json& args, const CommandContext& context);
// These two fail with a text when the context has no application.
Result<Json> handle_finish_quit(const Json& args, const CommandContext& context);
Result<Json> handle_cancel_quit(const Json& args, const CommandContext& context);

// transfer_commands.cpp
Result<Json> handle_import_dropped_files(const Json& args, const CommandContext& context);
Result<Json> handle_export_notes(const Json& args, const CommandContext& context);
Result<Json> handle_notes_folder_state(const Json& args, const CommandContext& context);
Result<Json> handle_choose_notes_folder(const Json& args, const CommandContext& context);
Result<Json> handle_turn_off_notes_folder(const Json& args, const CommandContext& context);

}  // namespace penwick::commands
