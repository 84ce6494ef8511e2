// The App: everything the program knows at run time, owned by the main loop and touched only on
// the main thread. Background tasks never see it; they get clones of what they need and report
// back with one AppMsg each. State and operations are grouped by the domains of AppMsg: the
// account (account/), the server lists (lists/), the open chat (chat/), the live connection
// (live/), Code mode (code_mode/) and the desktop services (desktop/). Each domain's folder holds
// its starters (the App operations that start tasks), its task bodies and the apply() of its
// messages; app.cpp holds the App itself and the dispatch of the messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/server_session.hpp"
#include "app/account/account.hpp"
#include "app/account/account_state.hpp"
#include "app/app_msg.hpp"
#include "app/chat/chat.hpp"
#include "app/code_mode/code_state.hpp"
#include "app/desktop/desktop.hpp"
#include "app/lists/lists.hpp"
#include "app/live/live.hpp"
#include "chat/completion_body.hpp"
#include "net/awaitable_fwd.hpp"
#include "records/config.hpp"

namespace velmora::net {
class Runtime;
}
namespace velmora::chat {
struct LiveEvent;
}

namespace velmora::app {

// Seconds since the start instant; injected so that tests drive toasts and time-outs.
using Clock = std::function<double()>;

struct Toast {
    std::string text;
    double expires_at = 0;
    ToastKind kind = ToastKind::Info;
};

using code_mode::CodeState;

// The App is the signed-in account's state (AccountState: its session, lists, chats, replies and
// live connection, which a sign-out replaces whole) with what the program keeps across accounts.
struct App : AccountState {
    net::Runtime* runtime = nullptr;  // absent in tests that only feed results
    AppSender msg_tx;
    std::shared_ptr<AppReceiver> msg_rx;
    Clock clock;
    records::Config config;
    // Set when config.json exists but could not be read: nothing is written to it during this run.
    bool config_locked = false;

    // The state of each domain, declared in the domain's own header (account/account.hpp,
    // lists/lists.hpp, chat/chat.hpp for the open chat and the replies in flight, live/live.hpp,
    // code_mode/code_state.hpp, desktop/desktop.hpp). Those of the signed-in account (`account`,
    // `lists`, `chat`, `replies`, `live`) come from AccountState; these outlive a sign-out.
    Accounts accounts;
    CodeState code;
    DesktopState desktop;
    std::vector<Toast> toasts;  // oldest first
    // Counts the applied results; a drawing cache that saw the same count has seen the same chat.
    std::uint64_t revision = 0;

    App(net::Runtime* runtime, std::pair<AppSender, AppReceiver> channel, records::Config config, Clock clock);

    double seconds_since_start() const { return clock(); }

    // ---- The App itself (app.cpp) -------------------------------------------------------------

    // The thread that made the App is the one that owns it; its operations check that they run
    // there (in debug builds; nothing in release builds).
    void assert_main_thread() const;

    // A key or click came in that may change the chat in place: what was worked out from the last
    // count is looked at again.
    void input_arrived();
    // The terminal window gained or lost the focus.
    void set_terminal_focused(bool focused);

    // Toasts: info and success last 3 seconds, errors 6. A toast that is already on screen is shown
    // once: said again, it becomes the newest and stays the longer instead of standing twice.
    void show_toast(ToastKind kind, std::string text);
    void expire_toasts();

    void save_config();
    // Start-up found a settings file that does not read: nothing is written to it this run, and
    // the toast says why.
    void lock_unreadable_config(std::string problem);
    // The user changed their settings in the Settings list: the change is applied and saved.
    void change_settings(const std::function<void(records::Config&)>& change);
    // The toasts of the effort chosen before go with it.
    void set_reasoning_effort(std::optional<std::string> effort);

    // Applies one result message: each domain's messages go to the apply() of that domain's files.
    void handle_msg(AppMsg msg);
    void apply(msg::ShowToast m);
    void apply(msg::Done m);

    // ---- The account (account/account.cpp; task bodies in account/session_tasks.cpp) ----------

    void sign_in();
    // The sign-in form was sent with these fields.
    void sign_in(std::string url, std::string email, std::string password);
    // Start-up found a saved token: the session it names is checked before anything is shown.
    void restore_session();
    void sign_out();
    // Signed in now as that user (a known id) on that server.
    bool signed_in_as(const std::string& server_url, const std::string& user_id) const;
    // Called when quitting: the writes of the signed-in session still on their way or queued go out
    // (as at a sign-out, without revoking the token); waits for the writes of every session end of
    // this run (up to the write grace), then up to `sign_out_limit` for their sign-outs; what did
    // not land, and whether a sign-out may have left its token good. `on_slow` is told, once, how
    // many writes are still on their way when the wait passes half a second.
    // While it waits, `stop_waiting` once set gives up what has not landed yet, at once: a write
    // on its way then counts as one that got no answer.
    QuitReport finish_before_quit(std::chrono::milliseconds sign_out_limit,
                                  const std::function<void(std::size_t)>& on_slow = {},
                                  std::optional<net::Signal> stop_waiting = std::nullopt);
    // What the session ends of this run still wait for, while they wait: shown at the sign-in
    // form and when quitting.
    std::optional<SessionWait> session_wait() const;
    // The user stopped waiting for them: what has not landed is given up and named.
    void stop_waiting_for_session_ends();
    void after_sign_in();
    // The starters of the account's requests: each does nothing while signed out (or without a
    // runtime), starts one task and returns; the task posts one message.
    void open_session_channel();
    void start_session_task(net::Awaitable<AppMsg> body);
    // One of the user's own writes, named as the user would name it ("the rename to “Plans”"): a
    // sign-out lets it finish rather than ending it.
    void start_session_write(std::string what, net::Awaitable<AppMsg> body);
    // The same, going out once `after` is set (the turn of the write before it) and, given
    // `server_chat`, once the server runs no task for that chat; setting `turn` once its own turn
    // ends.
    std::shared_ptr<WriteProgress> start_write(std::string what, net::Awaitable<AppMsg> body,
                                               std::optional<net::Signal> after, std::optional<net::Signal> turn,
                                               std::optional<std::string> server_chat = std::nullopt,
                                               std::shared_ptr<WriteProgress> after_message = nullptr);
    void apply(msg::WriteAnswered m);
    // When a write of the chat asked for now stops waiting for the server to be done with it at the
    // latest: `Accounts::server_wait` after the chat's replies here ended; none while one of them
    // still streams here.
    std::optional<clock::Instant> server_wait_end_for(const std::string& chat_id) const;
    // The server runs no task for the chat any more: its writes go, and a chat a reply landed in
    // unseen is read again.
    void server_done(const std::string& chat_id);
    // The tasks of a chat that stayed listed past the server's time after a reply: from then on
    // they are not taken for the server's work on it.
    std::set<std::string> outlived_tasks_of(const std::string& chat_id) const;
    // The chat's own record of them, shared with the writes that wait for the server.
    const std::shared_ptr<OutlivedTasks>& outlived_tasks_in(const std::string& chat_id);
    // Gives that end to the writes that waited for a reply of their chat here, once it is over.
    void bound_server_waits();
    // Names the chats of those writes by their titles as known now.
    void retitle_writes(const std::vector<std::shared_ptr<WriteProgress>>& writes) const;
    // Who is signed in, as the writes note it: the server and the user; empty when signed out.
    std::string account_key() const;
    // Hands the session's writes on their way and queued to a task that lets them finish under
    // the session's token, then signs out when `signs_out`; nothing when there is nothing to do
    // and no sign-out. Called with the session still held.
    void end_session(bool signs_out);
    void apply(msg::SessionEnded m);
    // After a sign-in: a sign-out notice of another account still on screen stops naming its chats.
    void keep_session_end_notices_to_their_accounts();
    // At a sign-out: what the account `key` keeps for its next sign-in (see KeptWork), with what
    // it kept before; what the server has had its time with is dropped, for every account.
    void keep_work_of(const std::string& key, KeptWork work);
    // At a sign-in: the work the account kept is its own again.
    void take_up_kept_work();
    // "“Trip”", or "a chat" when its title is not known here.
    std::string quoted_chat_title(const std::string& chat_id) const;
    void start_sign_in(std::string url, std::string email, std::string password);
    void start_session_check(api::ServerSession session);
    void recheck_session();
    void start_sign_in_loads();
    // Sends the user settings when they changed since the last save; a change made while signed
    // out is not sent later. Before the account's settings have arrived nothing is sent: the
    // change goes out merged into them once they are in.
    void save_user_settings();
    // Sets one key of the settings' "ui"; before the settings arrived it is also kept to be laid
    // over them.
    void ui_setting(const std::string& key, Json value);
    // Asks for the account's settings unless a request for them is on its way: at sign-in, and
    // again for a change that waits on settings that could not be read.
    void ask_user_settings();
    void apply(msg::SignedIn m);
    void apply(msg::SignInFailed m);
    void apply(msg::SessionExpired m);
    void apply(msg::SessionRechecked m);
    void apply(msg::ServerInfo m);
    void apply(msg::UserSettings m);

    // ---- The server lists (lists/lists.cpp; task bodies in lists/list_tasks.cpp) --------------

    // Reloads a list, or the chat lists (chats, pinned chats, folders, a running search); a reload
    // asked for within `reload_window` of the last one of its kind waits for the window's end,
    // and any number asked for meanwhile become that one.
    void reload(RefreshKind kind);
    void reload_lists();
    // Main-loop chore: starts the reloads whose window has passed.
    void run_waiting_reloads();
    // Starts the reload of `kind` now, or marks it waiting when its window has not passed yet.
    void reload_in_window(RefreshKind kind);
    void start_reload(RefreshKind kind);
    void load_folders();
    void load_archived_chats();
    void load_folder_chats(std::string folder_id);
    void search_chats();
    // The search of `lists.search_query` once typing pauses: each call moves the moment on.
    void search_chats_soon();
    // The chat list's filter now reads `typed`: longer texts search the server once typing
    // pauses, shorter ones drop what was found.
    void type_chat_search(std::string typed);
    // Searches for `query` at once (the chat list opened with a search).
    void search_chats_for(std::string query);
    // The chat list closed: its search and what it found are dropped.
    void end_chat_search();
    void apply(msg::Models m);
    void apply(msg::Prompts m);
    void apply(msg::Tools m);
    void apply(msg::Knowledge m);
    void apply(msg::Folders m);
    void apply(msg::ChatPage m);
    void apply(msg::PinnedChats m);
    void apply(msg::FolderChats m);
    void apply(msg::SearchResults m);
    void apply(msg::ArchivedChats m);
    void apply(msg::Notes m);
    void apply(msg::Memories m);
    void apply(msg::Users m);
    void apply(msg::Refresh m);
    // The folder tree and what the lists say of a chat.
    std::string folder_path(const std::string& folder_id) const;
    std::vector<FolderRow> folder_rows() const;
    const records::Folder* find_folder(const std::string& folder_id) const;
    // The folder lies at or below `ancestor_id` (the walk up the parents is bounded).
    bool folder_within(const std::optional<std::string>& folder_id, const std::string& ancestor_id) const;
    // The chat's own title from any loaded list (or the open chat); none when no list has it.
    std::optional<std::string> chat_title(const std::string& chat_id) const;

    // ---- The user's changes of chats and folders from the lists (lists/chat_changes.cpp) ------
    // The open chat shows a change of itself at once.

    void clone_chat(std::string chat_id, std::string title);
    void add_chat_tag(std::string chat_id, std::string tag);
    void remove_chat_tag(std::string chat_id, std::string tag);
    // Puts the chat into the archive, or takes it out; the lists show it there at once.
    void switch_archive(std::string chat_id, bool archived);
    void archive_chat(std::string chat_id);
    // Takes the chat out of the archive and off the archived list.
    void restore_archived_chat(std::string chat_id);
    void toggle_pin_chat(std::string chat_id);
    void move_chat_to_folder(std::string chat_id, std::optional<std::string> folder_id);
    void apply(msg::ChatMoved m);
    void delete_chat(std::string chat_id);
    void rename_folder(std::string folder_id, std::string name);
    void create_folder(std::string name, std::optional<std::string> parent_id);
    void delete_folder(std::string folder_id);

    // ---- The open chat (chat/*.cpp; task bodies in chat/chat_tasks.cpp) -----------------------

    // Opening and re-reading a chat (chat/opening.cpp).
    void open_chat(const std::string& chat_id);
    // The chat picked from the chat list opens, and the list's search ends with it.
    void open_chat_from_list(const std::string& chat_id);
    void load_chat_tags(std::string chat_id);
    void refresh_chat(std::string chat_id);
    void refresh_chat_after_failure(std::string chat_id);
    // The messages sent here that a copy read from the server holds are stored there.
    void confirm_messages(const chat::Conversation& copy);
    void apply(msg::ChatOpened m);
    void apply(msg::ChatOpenFailed m);
    void apply(msg::ChatTags m);
    void apply(msg::ChatReloaded m);

    // Saving and renaming it, in the order asked for (chat/saving.cpp). The open chat shows a new
    // title at once.
    // A save carries what `patch` says the change touched, with the chat's models and parameters.
    void save_chat(const chat::Conversation& conversation, ChatPatch patch = {});
    void rename_chat(std::string chat_id, std::string title);
    void save_current_chat(ChatPatch patch = {});
    // One write of a server chat, in the chat's line: after the chat's last write asked for and,
    // unless it is a `ChatWrite::Flag`, once the server is done with the chat's replies. `shows`
    // makes the change on a copy of the chat read before it landed.
    // Its progress; none when it did not start (signed out).
    std::shared_ptr<WriteProgress> start_chat_write(const std::string& chat_id, ChatWrite kind, std::string what,
                                                    net::Awaitable<AppMsg> body,
                                                    std::function<void(chat::Conversation&)> shows = {});
    // Where the user's writes of the chat stand, for a read of it going out now; and whether a
    // copy read then may lack one of them.
    msg::ChatReadStamp chat_read_stamp(const std::string& chat_id);
    bool read_is_behind(const std::string& chat_id, const msg::ChatReadStamp& stamp) const;
    // A copy of the chat read with `stamp` is no older than the newest one taken in; it is the
    // newest from now on. Reads go out side by side, and an older one can come last.
    bool take_copy(const std::string& chat_id, const msg::ChatReadStamp& stamp);
    // Makes the user's changes of the chat still on their way on a copy of it.
    void lay_waiting_changes(chat::Conversation& c) const;
    // The chat's rows in the lists take the title the user gave it.
    void retitle_rows(const std::string& chat_id, const std::string& title);
    // The lists held show each chat whose archive switch is on its way where the switch puts it.
    void lay_waiting_archives();
    // The server may be at work on the chat: a reply runs there, or one ended and the server has
    // not been found done with it since.
    bool server_busy_with(const std::string& chat_id) const;
    // A reply of the chat runs here.
    bool reply_runs_in(const std::string& chat_id) const;
    // A check of the chat's tasks came back in `state`: unless it found one running, and while no
    // reply of the chat runs here, the server is taken to be done with the chat.
    void note_server_done(const std::string& chat_id, api::ChatTaskState state);
    // The end of the turn of the chat's last write, while that is still to come: a read of the chat
    // waits for it, so that it finds what the user's writes leave.
    std::optional<net::Signal> chat_line_end(const std::string& chat_id) const;
    // A rename of the chat is still to land: the title the user gave stands over the server's.
    bool chat_title_pending(const std::string& chat_id) const;
    void apply(msg::ChatSaved m);

    // The user's edits of the open chat (chat/editing.cpp).
    void delete_message(const std::string& message_id);
    // The open chat's own system prompt; empty goes back to the account's default. Saved.
    void set_system_prompt(const std::string& text);
    // A model parameter of the open chat; none goes back to the model's default. Saved.
    void set_chat_param(const std::string& name, std::optional<Json> value);
    // The reply's text as the user rewrote it, saved with the chat.
    void rewrite_reply(const std::string& message_id, std::string text);
    // Shows `message_id`'s branch (the newest message below it) in place of its sibling.
    void show_branch(const std::string& message_id);
    // The open chat is made temporary (never saved) or saved again; false when it already has
    // messages. The new state is in `chat.conversation.temporary`.
    bool toggle_temporary_chat();

    // Sharing and forking (chat/sharing.cpp).
    void share_chat(std::string chat_id);
    void apply(msg::ShareLink m);
    // The share link the server made, once, for the clipboard.
    std::optional<std::string> take_share_link();
    void fork_chat(const std::string& message_id);
    void apply(msg::Forked m);

    // Sending (chat/sending.cpp).
    bool is_busy() const;
    // Sends `chat.outgoing_text` with the attachments; false when it was refused (the text and the
    // attachments then stay as they are).
    bool send_message();
    // Sends `text` as the message (see above).
    bool send_message(std::string text);
    void request_replies(const std::string& user_id, const std::vector<std::string>& models);
    void send_requests(std::vector<PendingRequest> requests);
    void send_completion(std::string message_id, Json body);
    // Sends the first of `requests` and queues the rest behind it, each going once the server
    // answered the one before (see `Replies::queued_behind`).
    void send_in_turn(std::vector<PendingRequest> requests);
    // The request queued behind this reply's goes out (its own was answered, or failed).
    void send_next_after(const std::string& message_id);
    void start_completion(std::string message_id, Json body);
    // Asking again, continuing and sending an edit: true once asked. While the chat is busy
    // (`is_busy`) each is refused with a notice that says so, and the caller keeps what the user
    // typed.
    bool regenerate(const std::string& message_id);
    bool continue_reply(const std::string& message_id);
    bool edit_message(const std::string& message_id, std::string text);
    // Shows why `doing` ("asking again") cannot go yet, when the chat is busy.
    bool refused_while_busy(std::string_view doing);
    // While the current chat's replies run, it goes on receiving them in the background and an
    // empty chat takes its place; otherwise nothing happens.
    void keep_busy_chat_in_background();
    chat::CompletionContext completion_context() const;
    void toggle_chat_tool(const std::string& tool, bool on);
    enum class Feature { WebSearch, ImageGeneration, CodeInterpreter };
    void set_chat_feature(Feature feature, bool on);
    void apply(msg::ChatCreated m);
    void apply(msg::ChatCreateFailed m);
    void apply(msg::CompletionFailed m);
    void apply(msg::CompletionTaken m);

    // Replies as they run (chat/replies.cpp).
    // Routes one decoded live event to its chat; the chat applies what it says.
    void apply_chat_event(chat::LiveEvent event);
    // One of the chat's tasks ended ("chat:active" false).
    void task_ended(const std::string& chat_id);
    void finish_reply(const std::string& message_id, bool notify);
    void check_chat_tasks(std::string chat_id);
    void apply(msg::ChatTasks m);
    // The chat has a running reply whose completion request the server has not answered.
    bool awaiting_completion_answer(std::string_view chat_id) const;
    // A check found the chat gone from the server: its replies end with a toast, unpolled.
    void end_replies_of_missing_chat(const std::string& chat_id);
    chat::Conversation* find_chat(std::string_view chat_id);
    chat::Conversation* find_message_chat(const std::string& message_id);
    chat::Conversation* find_chat_by_key(const std::string& key);
    // Whether a Code session's turn runs, for the server's status lines about it.
    bool code_session_busy(const std::string& session_id) const;

    // Stopping (chat/stopping.cpp). What the user wrote of a message whose replies were stopped
    // before any of them went out: the message leaves the chat, and the text goes back to them.
    std::vector<std::string> stop_generating();
    std::vector<std::string> withdraw_unsent(const std::vector<std::string>& reply_ids);
    void apply(msg::ChatStopped m);

    // Attachments and ratings (chat/attachments.cpp, chat/rating.cpp).
    // The new attachment's id; none when the file was refused (with its toast).
    std::optional<std::string> attach_file(const std::string& path);
    void attach_knowledge(const records::Knowledge& collection);
    // The attachments are taken back from the next message.
    void remove_attachments(const std::vector<std::string>& ids);
    void apply(msg::AttachmentReady m);
    void apply(msg::AttachmentFailed m);
    void rate_message(const std::string& message_id, std::int8_t rating);
    void apply(msg::FeedbackCreated m);

    // The server's questions (chat/server_requests.cpp).
    void handle_socket_request(std::uint64_t ack, const Json& request);
    void answer_user_input(Json answer);
    // The open question's text answer as typed so far.
    void type_question_answer(std::string typed);
    // One question of a set answered with an option (`answer` as the server takes it), or with
    // the user's own text (an empty text leaves the question unanswered).
    void choose_question_option(const std::string& question_id, Json answer);
    void write_question_answer(const std::string& question_id, std::string typed);
    void socket_emit(std::uint64_t ack, const Json& value);
    void apply(msg::UserInputResolved m);

    // The open chat's current thread (its ids, top first), whether any of its messages still runs,
    // and the newest message of the thread that carries a usage value. They are worked out again
    // only when the revision, the chat, its number of messages or its current message moved, so a
    // frame asks for them without walking a long chat; code that changes the chat in place outside
    // a result or a key counts a revision (chat/thread_facts.cpp).
    const std::vector<std::string>& current_thread() const;
    bool current_chat_running() const;
    const records::Message* last_usage_message() const;

    // ---- The live connection (live/live_connection.cpp, live/live_events.cpp) -----------------

    void start_live_connection();
    void stop_live_connection();
    void apply(msg::Socket m);

    // ---- Code mode (code_mode/*.cpp): sessions, turns, approvals, compaction, activity --------

    void select_code_session(const std::string& id);
    void new_code_session(std::optional<std::string> folder);
    std::optional<std::string> recent_code_folder() const;
    void set_code_folder(const std::string& folder);
    void delete_code_session(const std::string& id);
    // Leaves the selected session: the next prompt starts a new one.
    void leave_code_session();
    void rename_code_session(const std::string& id, std::string title);
    // Takes back the last turn of the selected session, with a toast of what happened.
    void undo_last_code_turn();
    // The sessions saved on disk, read at start-up.
    void load_code_sessions();
    // The model that Code mode's turns use from now on.
    void choose_code_model(std::string model);
    void send_code_prompt();
    // Puts `text` in the Code-mode input and sends it; true when it was taken (the caller clears
    // its editor), false when it stays (a busy session, a refusal with its toast).
    bool submit_code_prompt(std::string text);
    void start_agent_turn(const std::string& id);
    void finish_code_turn(const std::string& id);
    void answer_approval(const std::string& id, agent::ApprovalAnswer answer);
    bool can_retry_code_session(const std::string& id) const;
    void retry_code_session(const std::string& id);
    void interrupt_code_session(const std::string& id);
    // Before the program ends: every running turn stopped and its session written.
    void shut_down_code_mode();
    // A chosen mode also takes back every "allow all" the user gave: the choice is the whole rule.
    void set_permission_mode(records::PermissionMode mode);
    // Plan or Build; running turns see it before their next tool call.
    void set_plan(bool plan);
    void compact_code_session(const std::string& id);
    // Asks again, with the signed-in session, for the summaries refused because their account
    // signed out before the server took them.
    void ask_summaries_after_sign_in();
    struct ActivityLine {
        std::string label;
        std::string elapsed;
    };
    std::optional<ActivityLine> code_activity_line(const std::string& id) const;
    void apply(msg::Agent m);
    void apply(msg::Summary m);

    // ---- Desktop services (desktop/update.cpp, desktop/speech.cpp, desktop/preview.cpp, ------
    // desktop/clipboard.cpp)

    // Asks the release server for a newer release, when start-up found that wanted.
    void start_update_check();
    // Installs the offered release; nothing without an offer or while one installs.
    void install_update();
    // The offer of a newer release, or the failure of its install, is put away.
    void dismiss_update();
    // Asks the release server for a newer release when start-up found that wanted.
    void check_for_updates_if(bool wanted);
    void apply(msg::UpdateAvailable m);
    void apply(msg::UpdateInstalled m);
    // Reads the message aloud, or stops when that message is being read.
    void speak(const std::string& message_id, std::string_view text);
    // Stops whatever is being read; the speech task is cancelled with it.
    void stop_speaking();
    // Records the microphone; nothing while recording or transcribing.
    void start_recording();
    // Ends the recording and sends it for transcription (signed in) or removes it.
    void stop_recording();
    // Gives up the transcription on its way (signing out); nothing of it is added to the box.
    void stop_transcribing();
    void apply(msg::SpeechDone m);
    void apply(msg::Transcribed m);
    // Dictation recognised since the last call, for the message box.
    std::vector<std::string> take_dictation();
    // Shows an HTML or SVG block in the preview window or the browser, with a toast.
    void open_preview(std::string_view language, std::string_view text);
    // Downloads the preview engine, then opens `page`.
    void install_preview_engine(preview::Page page);
    void apply(msg::Copied m);
    // A copy no clipboard program took, for the terminal itself to take (OSC 52).
    std::optional<std::string> take_terminal_copy();

    // ---- Model choice (model_defaults.cpp) ----------------------------------------------------

    std::vector<std::string> default_models() const;
    std::optional<std::string> visible_models() const;
    std::string model_name(const std::string& id) const;
    // The only model of the next message.
    void choose_chat_model(std::string model);
    // A model added to or taken from the next message's models; the last one stays.
    void toggle_chat_model(const std::string& model, bool on);

    // ---- The periodic steps of a main-loop pass (loop_steps.cpp) ------------------------------

    void poll_running_chats();
    // Sends the search that typing asked for once its pause is over.
    void start_due_search();
    void ask_waiting_approvals();
    bool question_timed_out() const;
    // A question that waited too long is cancelled; true when one was.
    bool time_out_question();
    // Keeps the machine awake while a Code turn runs, when the settings ask for it.
    void keep_awake_while_working();
    // The selected model's default tools and switches, once per model, when every list they are
    // worked out from has come.
    void apply_model_defaults();
    // Some list that the model's defaults are worked out from is still on its way since the sign-in.
    bool model_defaults_due() const;
    void drop_finished_background_chats();
private:
    std::thread::id main_thread_ = std::this_thread::get_id();
    // What one look at the open chat found, and what it looked at.
    struct ThreadFacts {
        std::uint64_t revision = ~std::uint64_t(0);
        std::string key;
        std::size_t count = 0;
        std::optional<std::string> current;
        std::vector<std::string> path;
        std::optional<std::string> usage;
        bool running = false;
        std::uint64_t looks = 0;   // how many times the facts were worked out
        std::uint64_t shapes = 0;  // how many times the thread itself was
    };
    const ThreadFacts& thread_facts() const;
    mutable ThreadFacts thread_facts_;
    // What the loop's approval and background-chat steps last looked at without finding anything
    // to do: while it stands, they have nothing new to find.
    std::uint64_t approvals_seen_ = 0;
    std::uint64_t approvals_shape_seen_ = 0;
    std::pair<std::uint64_t, std::size_t> background_seen_{~std::uint64_t(0), 0};
};

// Every id of `ids` names a model of `models`.
bool models_present(const std::vector<std::string>& ids, const std::vector<records::Model>& models);

}  // namespace velmora::app
