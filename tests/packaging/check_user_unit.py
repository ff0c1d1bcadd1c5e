"""systemd-analyze --user verify on the user unit as the package ships it.

The unit names /usr/bin/veilpost; the copy that is verified names the
unpacked program instead, so that a unit pointing at a file the package
does not hold fails. systemd-analyze sets up a user manager of its own in a
private runtime folder; where it cannot, the check is skipped (exit 77)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unpacked_package import UnpackedPackage  # noqa: E402

SKIP = 77
UNIT = "/usr/lib/systemd/user/veilpost.service"
NO_MANAGER = re.compile(r"Failed to (initialize manager|connect to bus|lookup RuntimeDirectory)")


def main():
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("skipped: systemd-analyze is not installed")
        return SKIP
    package = UnpackedPackage()
    runtime = tempfile.mkdtemp(prefix="veilpost-runtime-")
    try:
        with open(package.path(UNIT), encoding="utf-8") as f:
            text = f.read()
        exec_lines = re.findall(r"^ExecStart=(\S+)", text, re.M)
        if exec_lines != ["/usr/bin/veilpost"]:
            print("the unit should start /usr/bin/veilpost once, it has ExecStart=%r" % exec_lines)
            return 1
        unit = os.path.join(runtime, "veilpost.service")
        with open(unit, "w", encoding="utf-8") as f:
            f.write(text.replace("ExecStart=/usr/bin/veilpost", "ExecStart=" + package.path("/usr/bin/veilpost")))
        os.chmod(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        done = subprocess.run([analyze, "--user", "verify", "--man=no", unit], env=env, capture_output=True,
                              text=True, timeout=120)
        output = (done.stdout + done.stderr).strip()
        if done.returncode != 0 and NO_MANAGER.search(output):
            print("skipped: no user manager can be set up here:\n" + output)
            return SKIP
        print(output or "systemd-analyze --user verify: no complaints")
        # Unknown keys and bad values are only warnings to systemd; here they fail.
        return 1 if done.returncode != 0 or output else 0
    finally:
        package.cleanup()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
