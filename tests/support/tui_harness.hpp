// A Tui without a terminal or a server, for the tests of the shell, the views and the drawing: a
// settings folder of its own, a clock the test moves, keys, and frames drawn into a buffer and read
// back as text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/channel.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "tui/draw/frame.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::testing {

struct TuiHarness {
    TempDir settings;  // config.json and tui.json of this Tui alone
    ScopedEnv config_env{"VELMORA_CONFIG", settings.folder + "/config.json"};
    double now = 0;  // what the App's clock says
    std::unique_ptr<tui::Tui> tui;
    term::Buffer buffer;                   // the last frame drawn
    std::optional<term::Position> cursor;  // and where it left the cursor

    // Without a runtime no request ever starts.
    explicit TuiHarness(records::Config config = {}, net::Runtime* runtime = nullptr) {
        tui = std::make_unique<tui::Tui>(
            app::App(runtime, net::make_channel<app::AppMsg>(), std::move(config), [this] { return now; }));
    }
    TuiHarness(const TuiHarness&) = delete;
    TuiHarness& operator=(const TuiHarness&) = delete;

    app::App& app() { return tui->app; }

    // Signed in to a server that is never reached, so that keys go to the main screen.
    void sign_in() { app().account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t")); }
    // Signed in, and the user's record known, as the screens that name the user need.
    void sign_in_as(std::string name) {
        sign_in();
        records::SessionUser user;
        user.name = std::move(name);
        app().account.user = std::move(user);
    }
    void dark_theme() {
        tui->theme = records::Theme::Dark;
        tui->palette = tui::Palette::for_theme(records::Theme::Dark);
    }

    void key(term::KeyEvent k) { tui->handle_key(k); }
    void key(term::KeyCode::Kind k, term::KeyModifiers m = {}) { key(term::KeyEvent{term::KeyCode::of(k), m}); }
    void ch(char32_t c, term::KeyModifiers m = {}) { key(term::KeyEvent{term::KeyCode::ch(c), m}); }
    void type(std::string_view s) {
        for (char c : s) ch(char32_t(c));
    }

    // The texts of the toasts, oldest first, and the newest one ("" when there is none).
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& t : tui->app.toasts) out.push_back(t.text);
        return out;
    }
    std::string last_toast() const { return tui->app.toasts.empty() ? "" : tui->app.toasts.back().text; }

    // A whole frame of `w` x `h` cells.
    void draw(std::uint16_t w, std::uint16_t h) {
        buffer = term::Buffer(term::Rect{0, 0, w, h});
        term::Frame frame(buffer);
        draw::draw(frame, *tui);
        cursor = frame.cursor();
    }
    // The symbols of `n` cells from (x, y), of a whole row, of the whole frame (a line a row).
    std::string cells(std::uint16_t x, std::uint16_t y, std::uint16_t n) const {
        std::string out;
        for (std::uint16_t i = 0; i < n; ++i) out += buffer.at(std::uint16_t(x + i), y).symbol();
        return out;
    }
    std::string row(std::uint16_t y) const { return cells(0, y, buffer.area().width); }
    std::string screen() const {
        std::string out;
        for (std::uint16_t y = 0; y < buffer.area().height; ++y) out += row(y) + "\n";
        return out;
    }
    // The first row holding `text`, or -1.
    int find(std::string_view text) const {
        for (std::uint16_t y = 0; y < buffer.area().height; ++y) {
            if (row(y).find(text) != std::string::npos) return y;
        }
        return -1;
    }
};

}  // namespace velmora::testing
