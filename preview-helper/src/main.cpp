// velmora-preview FILE [TITLE]: shows one HTML page or SVG image in a window of its own. velterm
// carries this program inside itself, writes it into its data folder and starts it for a preview;
// the program has no channel back to velterm: its only outputs are the window, its exit status and,
// when started by hand, one line on standard error when it cannot start.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string ascii_case(std::string_view s, char from, char to) {
    std::string out(s);
    for (char& c : out)
        if (c >= from && c <= from + 25) c = char(c - from + to);
    return out;
}

// GTK picks its own backend and decorations; outside GNOME, X11 with server-side decorations is
// the combination that places and sizes the window as asked. Done before GTK reads any of it.
void adjust_environment() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const bool gnome = desktop && g_utf8_validate(desktop, -1, nullptr) &&
                       ascii_case(desktop, 'a', 'A').find("GNOME") != std::string::npos;
    if (!gnome && std::getenv("DISPLAY") && !std::getenv("GDK_BACKEND")) {
        setenv("GDK_BACKEND", "x11", 1);
        setenv("GTK_CSD", "0", 1);
    }
    // WebKit's default audio buffering makes media in a page stutter under PulseAudio.
    setenv("PULSE_LATENCY_MSEC", "50", 0);
}

[[noreturn]] void fail(int status, const std::string& message) {
    std::fputs((message + "\n").c_str(), stderr);
    std::exit(status);
}

// The whole file as UTF-8 text, or the reason it cannot be had.
bool read_text(const char* path, std::string& text, std::string& error) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool failed = std::ferror(f);
    const int saved = errno;
    std::fclose(f);
    if (failed) {
        error = std::strerror(saved);
        return false;
    }
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        error = "stream did not contain valid UTF-8";
        return false;
    }
    return true;
}

// An image is centred on a full-height page without margins; anything else is the page itself.
std::string page_text(std::string_view file, std::string text) {
    if (!ascii_case(file, 'A', 'a').ends_with(".svg")) return text;
    return "<!DOCTYPE html><html><body style=\"margin:0;min-height:100vh;display:flex;align-items:center;"
           "justify-content:center\">" +
           text + "</body></html>";
}

long long clamp(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

// Half the monitor in each dimension, centred on it. The arithmetic is in physical pixels, as a
// monitor of any scale should get the same share of its screen; GTK takes logical ones back.
void place_on(GtkWindow* window, GdkMonitor* monitor) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const long long scale = gdk_monitor_get_scale_factor(monitor);
    const long long x = clamp(geometry.x * scale, INT32_MIN, INT32_MAX);
    const long long y = clamp(geometry.y * scale, INT32_MIN, INT32_MAX);
    const long long width = clamp(geometry.width * scale, 0, UINT32_MAX);
    const long long height = clamp(geometry.height * scale, 0, UINT32_MAX);
    gtk_window_set_default_size(window, static_cast<int>(width / 2 / scale), static_cast<int>(height / 2 / scale));
    gtk_window_move(window, static_cast<int>((x + width / 4) / scale), static_cast<int>((y + height / 4) / scale));
}

}  // namespace

int main(int argc, char** argv) {
    adjust_environment();
    if (argc < 2) fail(2, "usage: velmora-preview <file.html|file.svg> [title]");
    const char* file = argv[1];
    const char* title = argc > 2 ? argv[2] : "Preview";

    std::string text, error;
    if (!read_text(file, text, error)) fail(1, std::string("can't read ") + file + ": " + error);
    const std::string page = page_text(file, std::move(text));

    // The command line is ours alone: GTK is not handed it.
    if (!gtk_init_check(nullptr, nullptr)) fail(1, "can't open a window: cannot open the display");
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) fail(1, "can't open a window: no window was made");
    gtk_window_set_title(GTK_WINDOW(window), (std::string(title) + " \u2014 Velmora").c_str());
    if (monitor) place_on(GTK_WINDOW(window), monitor);
    else gtk_window_set_default_size(GTK_WINDOW(window), 1000, 720);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    if (!view) fail(1, "can't start the web engine: no web view was made");
    gtk_container_add(GTK_CONTAINER(window), view);
    // The page goes in as text: nothing is fetched by URL and the page gets no bridge back.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
