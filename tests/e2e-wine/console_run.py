"""Runs a command on a new pseudo-terminal, as in a terminal window, and keeps everything
it showed; optionally types a line once a prompt shows. Under Wine a console program
started so gets a console that writes to the terminal.

    console_run.py OUTPUT_FILE [--type TEXT --after PROMPT] -- COMMAND...

Exits with the command's status (128 + the signal's number when a signal ended it).
"""

import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time


def main():
    args = sys.argv[1:]
    output = args.pop(0)
    typed = prompt = None
    while args and args[0] != "--":
        option = args.pop(0)
        if option == "--type":
            typed = args.pop(0)
        elif option == "--after":
            prompt = args.pop(0).encode()
        else:
            sys.exit(f"console_run.py: unknown option {option}")
    command = args[1:]
    pid, controller = pty.fork()
    if pid == 0:
        # A terminal wide enough for a path on one line: the console wraps at its width.
        fcntl.ioctl(sys.stdout.fileno(), termios.TIOCSWINSZ, struct.pack("HHHH", 50, 300, 0, 0))
        os.execvp(command[0], command)
    shown = b""
    deadline = time.time() + 240
    sent = typed is None
    while time.time() < deadline:
        ready, _, _ = select.select([controller], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal closed with the program's end
                break
            if not chunk:
                break
            shown += chunk
        if not sent and prompt in shown:
            time.sleep(0.5)  # the echo is off by the time the prompt shows
            os.write(controller, typed.encode() + b"\r")
            sent = True
    else:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    os.close(controller)
    with open(output, "wb") as f:
        f.write(shown)
    sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status)
             else 128 + os.WTERMSIG(status))


if __name__ == "__main__":
    main()
