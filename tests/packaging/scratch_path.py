"""A PATH that lacks some programs: a folder of links to every other program of this one's PATH."""

import os


def link_programs(bin_dir, leave_out=()):
    """Links every program of PATH but those named in `leave_out` into `bin_dir`, keeping what is
    there already (a stand-in of the same name wins)."""
    os.makedirs(bin_dir, exist_ok=True)
    for d in os.environ.get("PATH", "").split(os.pathsep):
        if not os.path.isdir(d):
            continue
        for name in os.listdir(d):
            link = os.path.join(bin_dir, name)
            if name not in leave_out and not os.path.lexists(link):
                os.symlink(os.path.join(d, name), link)
    return bin_dir
