"""What the packaging tests share: where things are, and how to run a tool."""
import os
import re
import stat
import subprocess
from pathlib import Path

SOURCE_DIR = Path(os.environ["VIRESKAL_SOURCE_DIR"])
BUILD_DIR = Path(os.environ["VIRESKAL_BUILD_DIR"])
BINARY = Path(os.environ["VIRESKAL_BINARY"])
TEST_TMPDIR = Path(os.environ["TEST_TMPDIR"])
PACKAGING_DIR = SOURCE_DIR / "packaging"
# The manual page as the build fills it in from packaging/vireskal.1.in.
MAN_PAGE = BUILD_DIR / "vireskal.1"

APP_ID = "org.vireskal.Vireskal"
DESKTOP_FILE = "vireskal.desktop"
ICON_NAME = "vireskal"

# Every file an install puts below its prefix, with its mode, and the source
# file it is a copy of (None for the built program).
INSTALLED_FILES = {
    "bin/vireskal": (0o755, None),
    f"share/applications/{DESKTOP_FILE}": (0o644, PACKAGING_DIR / DESKTOP_FILE),
    f"share/icons/hicolor/scalable/apps/{ICON_NAME}.svg": (0o644, PACKAGING_DIR / f"{ICON_NAME}.svg"),
    f"share/metainfo/{APP_ID}.metainfo.xml": (0o644, PACKAGING_DIR / f"{APP_ID}.metainfo.xml"),
    "share/man/man1/vireskal.1": (0o644, MAN_PAGE),
    "share/doc/vireskal/copyright": (0o644, PACKAGING_DIR / "copyright"),
    "share/doc/vireskal/changelog": (0o644, PACKAGING_DIR / "changelog"),
}

# What every description of the program must tell a reader who chooses it
# from a package list or a software centre: each feature, and a pattern that
# finds it named.
DESCRIBED_FEATURES = {
    "desktop sound": r"desktop'?s? sound",
    "pause": r"\bpaus(e|es|ed|ing)\b",
    "region": r"\bregions?\b",
    "shortcuts": r"\bshortcuts?\b",
    "microphone": r"\bmicrophone\b",
}


def missing_features(text):
    """The features of DESCRIBED_FEATURES that `text` does not name."""
    flat = re.sub(r"\s+", " ", text)
    return [name for name, pattern in DESCRIBED_FEATURES.items() if not re.search(pattern, flat, re.IGNORECASE)]


def run(*command, check=True, **kwargs):
    """Runs a command to its end and returns it; its output as text."""
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                            timeout=120, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} exited with {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result


def program_version(binary=BINARY):
    """The version that the program itself reports ("NAME version X")."""
    words = run(binary, "--version").stdout.split()
    assert len(words) == 3 and words[1] == "version", words
    return words[2]


def tree_listing(root):
    """Every file and directory below root, relative, with its type and mode as
    ls prints them ("drwxr-xr-x")."""
    return {str(p.relative_to(root)): stat.filemode(p.lstat().st_mode)
            for p in Path(root).rglob("*")}


def expected_listing(files):
    """The listing of a tree that holds exactly these files, directories 0755."""
    listing = {}
    for name, (mode, _) in files.items():
        listing[name] = stat.filemode(stat.S_IFREG | mode)
        for parent in Path(name).parents:
            if str(parent) != ".":
                listing[str(parent)] = stat.filemode(stat.S_IFDIR | 0o755)
    return listing


def validate_installed_tree(test, prefix):
    """The validators of the desktop conventions accept an installed tree."""
    desktop = run("desktop-file-validate", prefix / "share/applications" / DESKTOP_FILE, check=False)
    test.assertEqual((desktop.returncode, desktop.stdout + desktop.stderr), (0, ""))
    # validate-tree also checks that the metainfo's launchable desktop file is installed.
    run("appstreamcli", "validate-tree", "--no-net", prefix)
