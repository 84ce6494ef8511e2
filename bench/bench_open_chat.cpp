// Opening a 5,000-message chat shaped as the server stores it (the message tree plus the flat
// thread list, about 15 MB of text): the time to read it into a conversation, the peak resident
// memory while it is read and what stays resident afterwards, for the direct reader and for the
// parsed-record road. Then saving it: the time and the memory added to write the chat document that
// a save sends, written straight as text and built as a value first. Each road runs in a child
// process of its own, so that one road's peak does not hide the other's. Figures, not pass/fail:
// `bench_open_chat [messages [road]]`.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/json_write.hpp"
#include "chat/conversation.hpp"
#include "records/chat_record.hpp"

namespace {

using namespace velmora;

// A chat of `n` messages alternating user and assistant, about 1.5 KB of text each, written
// straight as text so that building it leaves no parsed value behind.
std::string server_chat(int n) {
    std::string text;
    text.reserve(std::size_t(n) * 3300);
    auto message = [&](int i) {
        std::string id = "msg-" + std::to_string(i);
        std::string m = "{\"id\":\"" + id + "\",";
        if (i > 0) m += "\"parentId\":\"msg-" + std::to_string(i - 1) + "\",";
        else m += "\"parentId\":null,";
        m += "\"childrenIds\":[";
        if (i + 1 < n) m += "\"msg-" + std::to_string(i + 1) + "\"";
        m += "],\"role\":\"";
        m += i % 2 ? "assistant" : "user";
        m += "\",\"content\":\"";
        for (int k = 0; k < 30; ++k) m += "Paragraph words about the topic at hand, line " + std::to_string(k) + ". ";
        m += "\",\"timestamp\":" + std::to_string(1700000000 + i);
        if (i % 2) m += ",\"model\":\"gpt-x\",\"modelName\":\"GPT X\",\"done\":true,\"usage\":{\"total_tokens\":321}";
        m += "}";
        return m;
    };
    text += "{\"id\":\"c1\",\"title\":\"A long chat\",\"user_id\":\"u\",\"chat\":{\"id\":\"c1\",\"title\":\"A long chat\",";
    text += "\"models\":[\"gpt-x\"],\"params\":{},\"history\":{\"messages\":{";
    for (int i = 0; i < n; ++i) {
        if (i) text += ",";
        text += "\"msg-" + std::to_string(i) + "\":" + message(i);
    }
    text += "},\"currentId\":\"msg-" + std::to_string(n - 1) + "\"},\"messages\":[";
    for (int i = 0; i < n; ++i) {
        if (i) text += ",";
        text += message(i);
    }
    text += "],\"tags\":[],\"timestamp\":1700000000000,\"files\":[]},";
    text += "\"updated_at\":1700000000,\"created_at\":1700000000,\"share_id\":null,\"archived\":false,";
    text += "\"pinned\":false,\"folder_id\":null}";
    return text;
}

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

void reset_peak() {
    int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
        (void)!::write(fd, "5", 1);
        ::close(fd);
    }
}

void run(const char* road, int n) {
    std::string text = server_chat(n);
    std::size_t size = text.size();
    long before = status_kb("VmRSS:");
    reset_peak();
    auto start = std::chrono::steady_clock::now();
    chat::Conversation c;
    if (std::string(road) == "direct") {
        c = chat::Conversation::read_record(text);
    } else {
        c = chat::Conversation::from_record(records::ChatRecord::deserialize(text));
    }
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    long peak = status_kb("VmHWM:");
    std::string().swap(text);
    chat::give_back_freed_heap();
    long held = status_kb("VmRSS:");
    std::printf("%-7s messages %zu  text %.1f MB  open %.1f ms  rss before %.1f MB  peak %.1f MB  held after %.1f MB\n",
                road, c.messages.size(), double(size) / 1e6, ms, before / 1024.0, peak / 1024.0, held / 1024.0);
}

void save(const char* road, int n) {
    chat::Conversation c = chat::Conversation::read_record(server_chat(n));
    chat::give_back_freed_heap();
    long before = status_kb("VmRSS:");
    reset_peak();
    auto start = std::chrono::steady_clock::now();
    std::string document;
    if (std::string(road) == "text") c.write_server_json(document);
    else document = json::to_compact(c.to_server_json());
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    long peak = status_kb("VmHWM:");
    std::printf("save %-5s document %.1f MB  write %.1f ms  peak above the open chat %.1f MB\n", road,
                double(document.size()) / 1e6, ms, (peak - before) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    for (const char* road : {"direct", "record", "text", "value"}) {
        if (argc > 2 && std::string(argv[2]) != road) continue;  // one road only, for profiling
        pid_t pid = ::fork();
        if (pid == 0) {
            if (std::string(road) == "direct" || std::string(road) == "record") run(road, n);
            else save(road, n);
            std::fflush(stdout);
            std::_Exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return 0;
}
