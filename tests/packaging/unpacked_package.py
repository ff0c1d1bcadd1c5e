"""The Debian package that the fixture "veilpost_deb" built, unpacked into a
temporary root with dpkg-deb -x (VEILPOST_DEB_DIR names its folder)."""

import glob
import os
import shutil
import subprocess
import tempfile


def package_path():
    folder = os.environ.get("VEILPOST_DEB_DIR", "")
    found = glob.glob(os.path.join(folder, "veilpost_*.deb"))
    if len(found) != 1:
        raise RuntimeError("expected one veilpost_*.deb in VEILPOST_DEB_DIR=%r, found %r" % (folder, found))
    return found[0]


class UnpackedPackage:
    """root: the temporary root; call cleanup() when done."""

    def __init__(self):
        self.deb = package_path()
        self.root = tempfile.mkdtemp(prefix="veilpost-deb-")
        subprocess.run(["dpkg-deb", "-x", self.deb, self.root], check=True, timeout=60)

    def path(self, installed):
        """The unpacked copy of an installed path such as /usr/bin/veilpost."""
        return os.path.join(self.root, installed.lstrip("/"))

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)
