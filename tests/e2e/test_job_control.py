"""Stopping and continuing the real velterm from outside: under a job-control shell (kill -TSTP, then
fg), in a process group of its own that no shell watches, and after a SIGSTOP while the terminal was
reset. Each time the terminal goes back as at exit while velterm is stopped, and once it runs again
the whole screen is drawn anew and keys reach it one by one (raw mode)."""

import os
import signal
import subprocess
import termios

import driver
from driver import Scenario, Velterm, _quote

# Makes velterm the terminal's foreground process group by itself, as a shell with job control
# would, but with nothing watching it: it runs through this and nothing else.
OWN_GROUP = ("import os, signal, sys\n"
             "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
             "os.setpgid(0, 0)\n"
             "os.tcsetpgrp(0, os.getpgrp())\n"
             "signal.signal(signal.SIGTTOU, signal.SIG_DFL)\n"
             "os.execv(sys.argv[1], sys.argv[1:])\n")


class InShell(Velterm):
    """An interactive bash in the pane; velterm is started from its prompt as a job."""

    def __init__(self, home, config_dir, width=100, height=30):
        self.socket = os.path.join(home, "tmux.sock")
        self.status_file = os.path.join(home, "exit-status")
        exports = driver.environment_exports(home, config_dir, {"PS1": "prompt$ ", "HISTFILE": "/dev/null"})
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height), "-c", home,
                   "env -i %s bash --norc --noprofile -i" % exports)
        self.wait_for("prompt$")
        self.type(_quote(driver.VELTERM))
        self.send("Enter")


class JobControl(Scenario):

    def start_in_shell(self):
        app = InShell(self.home, self.config_dir)
        self.apps.append(app)
        return app

    def assert_terminal_given_back(self, app):
        self.assertEqual(app.pane("#{alternate_on}"), "0")
        for flag in ["mouse_any_flag", "mouse_button_flag", "mouse_standard_flag", "mouse_sgr_flag"]:
            self.assertEqual(app.pane("#{%s}" % flag), "0", flag)
        self.assertEqual(app.pane("#{cursor_flag}"), "1")

    def assert_terminal_taken(self, app, screen):
        """The screen as it was before the stop, drawn anew, with velterm's modes on again."""
        app.wait_until(lambda: app.screen() == screen, "the whole screen was drawn again")
        self.assertEqual(app.pane("#{alternate_on}"), "1")
        self.assertEqual(app.pane("#{mouse_any_flag}"), "1")

    def assert_keys_arrive_raw(self, app):
        """shift+Tab moves back to the URL field and the letter after it lands there: in a terminal
        left in its normal mode nothing reaches velterm before Enter, and the keys are only echoed."""
        app.send("BTab")
        app.type("q")
        app.wait_until(lambda: "https://chat.example.orgq" in app.screen(), "the keys reached the URL field")

    def tty_modes(self, pid):
        with open("/proc/%d/fd/0" % pid, "rb", buffering=0) as tty:
            return termios.tcgetattr(tty)[3]

    def process_state(self, pid):
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    def fill_form(self, app):
        app.wait_for("Server URL")
        app.type("https://chat.example.org")
        app.send("Tab")
        app.type("ann@example.org")
        return app.wait_for("ann@example.org")

    def test_a_stopped_job_gives_the_shell_its_terminal_and_fg_takes_it_again(self):
        app = self.start_in_shell()
        screen = self.fill_form(app)
        self.assertEqual(app.pane("#{alternate_on}"), "1")
        pid = app.pid()
        os.kill(pid, signal.SIGTSTP)
        shell = app.wait_for("Stopped")
        self.assertIn("prompt$ " + _quote(driver.VELTERM), shell)  # the shell's own screen is back
        self.assert_terminal_given_back(app)
        self.assertEqual(self.process_state(pid), "T")
        app.type("echo typed at the prompt $((6 * 7))")
        app.wait_for("prompt$ echo typed at the prompt $((6 * 7))")
        app.send("Enter")
        app.wait_for("typed at the prompt 42")
        app.type("fg")
        app.send("Enter")
        self.assert_terminal_taken(app, screen)
        self.assert_keys_arrive_raw(app)

    def test_a_stop_without_a_shell_gives_the_terminal_back_until_continued(self):
        app = self.start(prefix=("/usr/bin/python3", "-c", OWN_GROUP))
        screen = self.fill_form(app)
        pid = app.pid()
        os.kill(pid, signal.SIGTSTP)
        app.wait_until(lambda: self.process_state(pid) == "T", "velterm stopped")
        self.assert_terminal_given_back(app)
        modes = self.tty_modes(pid)
        self.assertTrue(modes & termios.ICANON and modes & termios.ECHO, "the terminal's own settings are back")
        os.kill(pid, signal.SIGCONT)
        self.assert_terminal_taken(app, screen)
        self.assertFalse(self.tty_modes(pid) & (termios.ICANON | termios.ECHO))
        self.assert_keys_arrive_raw(app)

    def test_a_continue_after_sigstop_sets_the_terminal_up_again(self):
        app = self.start()
        screen = self.fill_form(app)
        pid = app.pid()
        os.kill(pid, signal.SIGSTOP)
        app.wait_until(lambda: self.process_state(pid) == "T", "velterm stopped")
        # Meanwhile someone resets the terminal and its settings, as a shell or `reset` may.
        tty = os.readlink("/proc/%d/fd/0" % pid)
        subprocess.run(["stty", "-F", tty, "sane"], check=True)
        app.send("-R")
        app.wait_until(lambda: app.pane("#{mouse_any_flag}") == "0" and "Server URL" not in app.screen(),
                       "the terminal was reset")
        os.kill(pid, signal.SIGCONT)
        self.assert_terminal_taken(app, screen)
        self.assertFalse(self.tty_modes(pid) & (termios.ICANON | termios.ECHO))
        self.assert_keys_arrive_raw(app)
