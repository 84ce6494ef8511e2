// The App: everything the program knows at run time, owned by the main loop and touched only on
// the main thread. Background tasks never see it; they get clones of what they need and report
// back with one AppMsg each. The state is grouped by concern; the operations live in one file per
// concern (app.cpp for notices and the small queries, model_defaults.cpp, account.cpp, ...).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/server_info.hpp"
#include "api/server_session.hpp"
#include "app/app_msg.hpp"
#include "app/code_mode/code_state.hpp"
#include "app/questions.hpp"
#include "net/awaitable_fwd.hpp"
#include "chat/completion_body.hpp"
#include "chat/conversation.hpp"
#include "records/config.hpp"
#include "records/item.hpp"
#include "records/session.hpp"
#include "records/knowledge.hpp"
#include "records/library.hpp"
#include "records/model.hpp"
#include "records/session_user.hpp"
#include "records/user_row.hpp"
#include "desktop/find_program.hpp"
#include "preview/launch.hpp"
#include "speech/recorder.hpp"
#include "speech/speaker.hpp"
#include "update/install.hpp"

namespace velmora::net {
class Runtime;
class TaskHandle;
}
namespace velmora::chat {
struct LiveEvent;
}
namespace velmora::socket {
class EmitSender;
}

namespace velmora::app {

// Seconds since the start instant; injected so that tests drive notices and time-outs.
using Clock = std::function<double()>;

// What a signed-in account whose role is "pending" is told: the server refuses it everything
// until an administrator lets it in.
inline constexpr std::string_view pending_account_text = "Your account is waiting for an administrator's approval.";

struct Toast {
    std::string text;
    double expires_at = 0;
    ToastKind kind = ToastKind::Info;
};

// Where a question about a server chat's tool call came from.
struct ToolCallOrigin {
    std::string chat_id;
    std::string message_id;
    std::string call_id;
};

// The one open question: what it asks, and the answer being put together.
struct UserInputRequest {
    Asked asked;
    std::string typed;
    std::optional<ToolCallOrigin> origin;
    std::map<std::string, Json> answers;
    std::map<std::string, std::string> other_texts;
    std::uint64_t ack = 0;
    double asked_at = 0;
};

// A file or knowledge collection attached to the message being written; `item` arrives when the
// upload task is done.
struct Attachment {
    std::string id;
    std::string name;
    std::optional<Json> item;
    std::uint64_t size = 0;
    bool is_image = false;
    // Why the upload failed: the attachment stays in the row, marked, and is not sent.
    std::optional<std::string> failure;
};

// One folder of the tree in display order, with its depth (0 at the top).
struct FolderRow {
    records::Folder folder;
    std::size_t depth = 0;
};

struct OpenedChat {
    std::string chat_id;
    double at = 0;
};

// The self-update offer and its progress.
struct UpdateState {
    enum class Phase : std::uint8_t { Available, Installing, Installed, Failed };
    Phase phase = Phase::Available;
    ReleaseInfo release;
    double found_at = 0;
    // Raised by the install task from 0 to 1; read by the drawing.
    std::shared_ptr<update::InstallProgress> progress = std::make_shared<update::InstallProgress>();
    std::string path_or_error;  // Installed: the new executable; Failed: the message
};

// The account: the sign-in form's texts, the signed-in session and the generation that tells the
// results of one sign-in from those of the next.
struct Account {
    std::string signin_url;
    std::string signin_email;
    std::string signin_password;
    std::optional<std::string> signin_message;
    bool signing_in = false;
    bool restoring_session = false;
    std::optional<api::ServerSession> session;
    std::optional<records::SessionUser> user;
    // Raised at every sign-in and sign-out.
    std::uint64_t generation = 1;
    // The channel of the signed-in session's tasks: replaced at every sign-in and sign-out, so
    // what a task of an earlier session posts is never applied.
    AppSender session_tx = net::make_channel<AppMsg>().first;
    std::shared_ptr<AppReceiver> session_rx;
    // A 401 answer is being checked against the session.
    bool rechecking = false;
    // The texts of 401 notices that wait for that check: an expired session shows only its own
    // notice, any other refusal shows the server's word once.
    std::vector<std::string> held_refusals;
};

// What the server lists, replaced whole by each result (the chat list merges page by page).
struct ServerLists {
    api::ServerInfo server_info;
    std::vector<records::Model> models;
    std::vector<records::Prompt> prompts;
    std::vector<records::Tool> tools;
    std::vector<records::Knowledge> knowledge;
    std::vector<records::Folder> folders;
    std::vector<records::Note> notes;
    std::vector<records::Memory> memories;
    std::vector<records::UserRow> users;
    std::vector<records::ChatListItem> chat_page;
    std::vector<records::ChatListItem> pinned_chats;
    std::vector<records::ChatListItem> archived_chats;
    std::uint32_t chat_page_number = 1;
    bool more_chats = true;
    bool loading_more = false;
    std::string search_query;
    std::optional<std::vector<records::ChatListItem>> search_results;
    // When the search typed into the chat history goes out: typing waits for a pause.
    std::optional<double> search_due;
    // Counts the changes of `search_results`, so that an open history knows to list them again.
    std::uint64_t search_revision = 0;
    std::map<std::string, std::vector<records::ChatListItem>> folder_chats;
    Json user_settings = Json{{"ui", Json::object()}};
    bool settings_changed = false;
    // When each kind of list was last reloaded and whether another reload waits for its window
    // to pass: live events can ask for reloads by the thousand, and the server sees at most one
    // per kind and window.
    struct ReloadGate {
        double last = -1e300;
        bool waiting = false;
    };
    std::array<ReloadGate, std::size_t(RefreshKind::Archived) + 1> reload_gates{};
};

// The chat being written and read, what goes with the next message, and the chats still
// streaming in the background.
struct ChatState {
    chat::Conversation conversation;
    std::vector<chat::Conversation> background_chats;
    std::vector<std::string> selected_models;
    std::optional<std::string> defaults_model;
    std::set<std::string> selected_tools;
    bool web_search = false;
    bool image_generation = false;
    bool code_interpreter = false;
    std::string outgoing_text;
    std::vector<Attachment> attachments;
    std::optional<OpenedChat> opened_chat;
    std::optional<std::string> pending_open;
    std::optional<std::string> share_link;
    // Chats with a save on its way, by server id, each with the document of the save asked for
    // meanwhile: a chat's saves go out one at a time, so that a later state never lands first, and
    // of several asked for meanwhile only the newest is sent.
    std::unordered_map<std::string, std::optional<std::string>> saving;
};

// A completion request not posted yet: it waits for its chat's creation on the server or for the
// live connection's session id.
struct PendingRequest {
    std::string message_id;
    Json body;
};

// Replies in flight: reply message id -> chat id ("local:{sid}" for a temporary chat, "" while
// the chat has no server id), the poll stamps of server chats and the open question.
struct Replies {
    std::map<std::string, std::vector<PendingRequest>> pending_requests;  // by Conversation key
    std::vector<PendingRequest> waiting_for_sid;
    std::map<std::string, std::string> running_replies;
    // Replies whose completion request the server has not answered yet: until it does, its task
    // list cannot tell whether they run.
    std::set<std::string> unanswered;
    // Server chats whose stop request is on its way: their re-read waits for its answer, so that
    // it finds what the server saved of the stopped replies.
    std::set<std::string> stopping;
    std::map<std::string, double> last_checked;
    std::set<std::string> checks_in_flight;
    std::set<std::string> asked_approvals;
    std::optional<UserInputRequest> user_input;
};

// The live connection: the task, its outgoing frames and the session id it reported.
struct LiveConnection {
    std::optional<std::string> socket_sid;
    std::shared_ptr<net::TaskHandle> socket_task;
    std::shared_ptr<socket::EmitSender> socket_emit;
};

using code_mode::CodeState;

// Services that talk to the desktop.
struct DesktopState {
    std::optional<UpdateState> update;
    std::optional<std::string> speaking_message;
    bool transcribing = false;
    bool focused = true;
    // Start-up decided that the release server should be asked for a newer version.
    bool update_check_wanted = false;
    // Recognised dictation waiting to be appended to the message box.
    std::vector<std::string> dictated;
    // A copy that no clipboard program took, for the main loop to write to the terminal (OSC 52).
    std::optional<std::string> terminal_copy;
    // Where the speech, player and recorder programs are looked up (PATH of the process).
    desktop::SearchPath program_path = desktop::search_path_from_environment();
    // The speaking process, shared with the speech task; the task itself, cancelled by a stop.
    std::shared_ptr<speech::PlayerSlot> speech_player = std::make_shared<speech::PlayerSlot>();
    std::shared_ptr<net::TaskHandle> speech_task;
    bool speaking_locally = false;
    std::optional<speech::Recording> recording;
    std::vector<speech::Program> recorders = speech::recorders();
    // What the preview depends on; none: the running system.
    std::optional<preview::PreviewSeams> preview_seams;
};

struct App {
    net::Runtime* runtime = nullptr;  // absent in tests that only feed results
    AppSender msg_tx;
    std::shared_ptr<AppReceiver> msg_rx;
    Clock clock;
    records::Config config;
    // Set when config.json exists but could not be read: nothing is written to it during this run.
    bool config_locked = false;

    Account account;
    ServerLists lists;
    ChatState chat;
    Replies replies;
    LiveConnection live;
    CodeState code;
    DesktopState desktop;
    std::vector<Toast> toasts;  // oldest first
    // Counts the applied results; a drawing cache that saw the same count has seen the same chat.
    std::uint64_t revision = 0;

    App(net::Runtime* runtime, std::pair<AppSender, AppReceiver> channel, records::Config config, Clock clock);

    double seconds_since_start() const { return clock(); }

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
    // the notice says why.
    void lock_unreadable_config(std::string problem);
    // The user changed their settings in the Settings list: the change is applied and saved.
    void change_settings(const std::function<void(records::Config&)>& change);
    // The notices of the effort chosen before go with it.
    void set_reasoning_effort(std::optional<std::string> effort);

    // Result messages (results.cpp and the files of each concern).
    void handle_msg(AppMsg msg);
    void apply(msg::ShowToast m);
    void apply(msg::Prompts m);
    void apply(msg::Tools m);
    void apply(msg::Knowledge m);
    void apply(msg::Folders m);
    void apply(msg::PinnedChats m);
    void apply(msg::ArchivedChats m);
    void apply(msg::Notes m);
    void apply(msg::Memories m);
    void apply(msg::Users m);
    void apply(msg::ChatPage m);
    void apply(msg::FolderChats m);
    void apply(msg::SearchResults m);
    void apply(msg::ServerInfo m);
    void apply(msg::UserSettings m);
    void apply(msg::Models m);
    void apply(msg::Refresh m);
    void apply(msg::ShareLink m);
    void apply(msg::UpdateAvailable m);
    void apply(msg::UpdateInstalled m);
    void apply(msg::AttachmentReady m);
    void apply(msg::AttachmentFailed m);
    void apply(msg::SpeechDone m);
    void apply(msg::Transcribed m);
    void apply(msg::Copied m);
    void apply(msg::Done m);

    void apply(msg::SignedIn m);
    void apply(msg::SignInFailed m);
    void apply(msg::SessionExpired m);
    void apply(msg::SessionRechecked m);
    void apply(msg::Socket m);
    void apply(msg::ChatTasks m);
    void apply(msg::FeedbackCreated m);
    void apply(msg::Forked m);
    void apply(msg::ChatOpened m);
    void apply(msg::ChatOpenFailed m);
    void apply(msg::ChatCreated m);
    void apply(msg::ChatCreateFailed m);
    void apply(msg::ChatReloaded m);
    void apply(msg::ChatTags m);
    void apply(msg::ChatSaved m);
    void apply(msg::CompletionFailed m);
    void apply(msg::CompletionTaken m);
    void apply(msg::ChatStopped m);
    void apply(msg::UserInputResolved m);
    void apply(msg::Agent m);
    void apply(msg::Summary m);
    void open_chat(const std::string& chat_id);
    // The chat picked from the chat list opens, and the list's search ends with it.
    void open_chat_from_list(const std::string& chat_id);
    void save_current_chat();
    void set_code_folder(const std::string& folder);

    // Code mode (code_mode/*.cpp): sessions, turns, approvals, compaction, the activity line.
    void select_code_session(const std::string& id);
    void new_code_session(std::optional<std::string> folder);
    std::optional<std::string> recent_code_folder() const;
    void delete_code_session(const std::string& id);
    // Leaves the selected session: the next prompt starts a new one.
    void leave_code_session();
    void rename_code_session(const std::string& id, std::string title);
    // Takes back the last turn of the selected session, with a notice of what happened.
    void undo_last_code_turn();
    // The sessions saved on disk, read at start-up.
    void load_code_sessions();
    // The model that Code mode's turns use from now on.
    void choose_code_model(std::string model);
    void send_code_prompt();
    // Puts `text` in the Code-mode input and sends it; true when it was taken (the caller clears
    // its editor), false when it stays (a busy session, a refusal with its notice).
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
    struct ActivityLine {
        std::string label;
        std::string elapsed;
    };
    std::optional<ActivityLine> code_activity_line(const std::string& id) const;

    // Signing in and out (account.cpp).
    void sign_in();
    // The sign-in form was sent with these fields.
    void sign_in(std::string url, std::string email, std::string password);
    // Start-up found a saved token: the session it names is checked before anything is shown.
    void restore_session();
    void sign_out();
    void after_sign_in();

    // Background request starters (tasks.cpp): each does nothing while signed out, starts one
    // task and returns; the task posts one message.
    void open_session_channel();
    void start_session_task(net::Awaitable<AppMsg> body);
    void start_sign_in(std::string url, std::string email, std::string password);
    void start_session_check(api::ServerSession session);
    void recheck_session();
    void start_sign_out_request(const api::ServerSession& session);
    void start_sign_in_loads();
    void start_live_connection();
    void stop_live_connection();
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
    void load_folders();
    void load_archived_chats();
    void load_folder_chats(std::string folder_id);
    void check_chat_tasks(std::string chat_id);
    void load_chat_tags(std::string chat_id);
    void refresh_chat(std::string chat_id);
    void refresh_chat_after_failure(std::string chat_id);
    // The user's changes of a chat; the open chat shows them at once when it is that chat.
    void rename_chat(std::string chat_id, std::string title);
    void clone_chat(std::string chat_id, std::string title);
    void rename_folder(std::string folder_id, std::string name);
    void create_folder(std::string name, std::optional<std::string> parent_id);
    void add_chat_tag(std::string chat_id, std::string tag);
    void remove_chat_tag(std::string chat_id, std::string tag);
    void move_chat_to_folder(std::string chat_id, std::optional<std::string> folder_id);
    void archive_chat_from_list(std::string chat_id);
    void archive_chat(std::string chat_id);
    // Takes the chat out of the archive and off the archived list.
    void restore_archived_chat(std::string chat_id);
    void toggle_pin_chat(std::string chat_id);
    void delete_chat(std::string chat_id);
    void delete_folder(std::string folder_id);
    // Sends the user settings when they changed since the last save; a change made while signed
    // out is not sent later.
    void save_user_settings();
    void share_chat(std::string chat_id);

    // Chat lists and whole-chat operations (chat_lists.cpp).
    std::string folder_path(const std::string& folder_id) const;
    std::vector<FolderRow> folder_rows() const;
    const records::Folder* find_folder(const std::string& folder_id) const;
    // The chat's own title from any loaded list (or the open chat); none when no list has it.
    std::optional<std::string> chat_title(const std::string& chat_id) const;
    // The folder lies at or below `ancestor_id` (the walk up the parents is bounded).
    bool folder_within(const std::optional<std::string>& folder_id, const std::string& ancestor_id) const;
    void fork_chat(const std::string& message_id);
    void delete_message(const std::string& message_id);
    void ui_setting(const std::string& key, Json value);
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

    // The periodic steps of a main-loop pass (loop_steps.cpp).
    void poll_running_chats();
    // Sends the search that typing asked for once its pause is over.
    void start_due_search();
    void ask_waiting_approvals();
    bool question_timed_out() const;
    // A question that waited too long is cancelled; true when one was.
    bool time_out_question();
    // Keeps the machine awake while a Code turn runs, when the settings ask for it.
    void keep_awake_while_working();
    void apply_model_defaults();
    void drop_finished_background_chats();

    // Desktop services (desktop_update.cpp, desktop_speech.cpp, desktop_preview.cpp).
    // Asks the release server for a newer release, when start-up found that wanted.
    void start_update_check();
    // Installs the offered release; nothing without an offer or while one installs.
    void install_update();
    // The offer of a newer release, or the failure of its install, is put away.
    void dismiss_update();
    // Asks the release server for a newer release when start-up found that wanted.
    void check_for_updates_if(bool wanted);
    // Dictation recognised since the last call, for the message box.
    std::vector<std::string> take_dictation();
    // A copy no clipboard program took, for the terminal itself to take (OSC 52).
    std::optional<std::string> take_terminal_copy();
    // Reads the message aloud, or stops when that message is being read.
    void speak(const std::string& message_id, std::string_view text);
    // Stops whatever is being read; the speech task is cancelled with it.
    void stop_speaking();
    // Records the microphone; nothing while recording or transcribing.
    void start_recording();
    // Ends the recording and sends it for transcription (signed in) or removes it.
    void stop_recording();
    // Shows an HTML or SVG block in the preview window or the browser, with a notice.
    void open_preview(std::string_view language, std::string_view text);
    // Downloads the preview engine, then opens `page`.
    void install_preview_engine(preview::Page page);

    // Model choice (model_defaults.cpp).
    std::vector<std::string> default_models() const;
    std::optional<std::string> visible_models() const;
    std::string model_name(const std::string& id) const;

    // The open chat's current thread (its ids, top first), whether any of its messages still runs,
    // and the newest message of the thread that carries a usage value. They are worked out again
    // only when the revision, the chat, its number of messages or its current message moved, so a
    // frame asks for them without walking a long chat; code that changes the chat in place outside
    // a result or a key counts a revision (thread_facts.cpp).
    const std::vector<std::string>& current_thread() const;
    bool current_chat_running() const;
    const records::Message* last_usage_message() const;

    // The chat round trip: sending (sending.cpp), live events and replies (chat_events.cpp,
    // live_events.cpp), stopping (stopping.cpp), attachments and ratings (attachments.cpp,
    // rating.cpp) and the server's questions (server_requests.cpp).
    bool is_busy() const;
    // Sends `chat.outgoing_text` with the attachments; false when it was refused (the text and the
    // attachments then stay as they are).
    bool send_message();
    // Sends `text` as the message (see above).
    bool send_message(std::string text);
    void request_replies(const std::string& user_id, const std::vector<std::string>& models);
    void send_requests(std::vector<PendingRequest> requests);
    void send_completion(std::string message_id, Json body);
    void start_completion(std::string message_id, Json body);
    void regenerate(const std::string& message_id);
    void continue_reply(const std::string& message_id);
    void edit_message(const std::string& message_id, std::string text);
    // While the current chat's replies run, it goes on receiving them in the background and an
    // empty chat takes its place; otherwise nothing happens.
    void keep_busy_chat_in_background();
    chat::CompletionContext completion_context() const;
    void stop_generating();
    // The new attachment's id; none when the file was refused (with its notice).
    std::optional<std::string> attach_file(const std::string& path);
    void attach_knowledge(const records::Knowledge& collection);
    void rate_message(const std::string& message_id, std::int8_t rating);
    // The attachments are taken back from the next message.
    void remove_attachments(const std::vector<std::string>& ids);
    // The only model of the next message.
    void choose_chat_model(std::string model);
    // A model added to or taken from the next message's models; the last one stays.
    void toggle_chat_model(const std::string& model, bool on);
    void toggle_chat_tool(const std::string& tool, bool on);
    enum class Feature { WebSearch, ImageGeneration, CodeInterpreter };
    void set_chat_feature(Feature feature, bool on);
    // The share link the server made, once, for the clipboard.
    std::optional<std::string> take_share_link();
    // Routes one decoded live event to its chat; the chat applies what it says.
    void apply_chat_event(chat::LiveEvent event);
    // One of the chat's tasks ended ("chat:active" false).
    void task_ended(const std::string& chat_id);
    void finish_reply(const std::string& message_id, bool notify);
    // The chat has a running reply whose completion request the server has not answered.
    bool awaiting_completion_answer(std::string_view chat_id) const;
    // A check found the chat gone from the server: its replies end with a notice, unpolled.
    void end_replies_of_missing_chat(const std::string& chat_id);
    void save_chat(const chat::Conversation& conversation);
    chat::Conversation* find_chat(std::string_view chat_id);
    chat::Conversation* find_message_chat(const std::string& message_id);
    chat::Conversation* find_chat_by_key(const std::string& key);
    void handle_socket_request(std::uint64_t ack, const Json& request);
    void answer_user_input(Json answer);
    // The open question's text answer as typed so far.
    void type_question_answer(std::string typed);
    // One question of a set answered with an option (`answer` as the server takes it), or with
    // the user's own text (an empty text leaves the question unanswered).
    void choose_question_option(const std::string& question_id, Json answer);
    void write_question_answer(const std::string& question_id, std::string typed);
    void socket_emit(std::uint64_t ack, const Json& value);
    // Whether a Code session's turn runs, for the server's status lines about it.
    bool code_session_busy(const std::string& session_id) const;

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

// The feedback record of a rating (keys ascending, as every object the program builds).
Json feedback_record(const chat::Conversation& conversation, const records::Message& message, std::int64_t rating,
                     const std::string& user_id);

// Closes a reply that never got going where it stands (a stop): done, and its content rebuilt from
// the text it started from, with any reasoning in it as a finished reasoning section that says how
// long the model thought (measured up to `now`).
void close_reply_in_place(records::Message& message, clock::Instant now);

// The distinct server chat ids of the running replies (temporary and unsaved chats left out).
std::vector<std::string> remote_chat_ids(const std::map<std::string, std::string>& running_replies);

// A reply still streams into the chat.
bool chat_is_busy(const chat::Conversation& conversation);

// Every id of `ids` names a model of `models`.
bool models_present(const std::vector<std::string>& ids, const std::vector<records::Model>& models);

// Locally assembled reply texts, kept when a chat is re-read from the server: message id ->
// (content, output items) for every non-user message with visible content or output items.
std::map<std::string, std::pair<std::string, std::vector<Json>>> local_reply_texts(
    const std::unordered_map<std::string, records::Message>& messages);

// The answer to a set of questions that was not answered: {"status": "cancelled", "answers": {}}.
Json cancelled_answer();

// The server's own words of a 401 notice text ("401 {detail}"): the text after the status code,
// or the whole text when nothing follows it.
std::string refusal_detail(std::string text);

}  // namespace velmora::app
