"""The paths of the Makefile that a new user takes, on a copy of the tree:
building, installing and packaging the program on a machine without the test
framework (hidden in a private mount namespace), and `make run` without a
display, which must refuse before it installs or builds anything."""
import glob
import os
import shutil
import subprocess
import time
import unittest

from packaging_common import SOURCE_DIR, TEST_TMPDIR, program_version

NO_DISPLAY = "No X display: DISPLAY is not set. Run 'make run' from a desktop session."
# How long `make run` may take to refuse; it checks before doing anything else.
REFUSAL_SECONDS = 3
# Building the program alone takes well under a minute, also on two cores.
BUILD_TIMEOUT = 240

# Where Debian's GoogleTest packages put headers, sources and the CMake package.
FRAMEWORK_DIRS = ["/usr/include/gtest", "/usr/include/gmock", "/usr/src/googletest",
                  *glob.glob("/usr/lib/*/cmake/GTest")]
FRAMEWORK_PACKAGES = ["libgtest-dev", "libgmock-dev", "googletest"]

# What `make run` could reach to install or build something: each stands in
# for the real tool, notes that it was called and fails.
WATCHED_TOOLS = ["cmake", "ctest", "cpack", "dpkg-query", "apt-get", "sudo"]

# The copy of the tree that every case works on.
TREE = TEST_TMPDIR / "tree"


def make_environment(**changes):
    """The environment for a make of its own: nothing of a make that runs this
    test (its job server is not ours), with the given changes (None removes)."""
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def copy_tree(destination):
    """The files of the checkout that a clone would have (tracked, or new and
    not ignored), as they are in the working tree."""
    listed = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        source = SOURCE_DIR / name
        if not os.path.lexists(source):
            continue  # deleted in the working tree
        target = destination / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)


def framework_files():
    """Regular files of the framework's packages under /usr/lib outside
    FRAMEWORK_DIRS: its static libraries and pkg-config files."""
    listed = subprocess.run(["dpkg-query", "--listfiles", *FRAMEWORK_PACKAGES],
                            capture_output=True, text=True).stdout
    return sorted(path for path in listed.splitlines()
                  if path.startswith("/usr/lib/") and os.path.isfile(path) and not os.path.islink(path)
                  and not any(path.startswith(d + "/") for d in FRAMEWORK_DIRS))


def without_framework(script):
    """`script` for bash in a private mount namespace in which an empty
    directory lies over each framework directory and /dev/null over each of
    its other files. It runs at a lower priority: the build uses every core,
    beside tests that keep time."""
    empty = TEST_TMPDIR / "empty"
    empty.mkdir(exist_ok=True)
    mounts = [f"mount --bind {empty} {d}" for d in FRAMEWORK_DIRS if os.path.isdir(d)]
    mounts += [f"mount --bind /dev/null {f}" for f in framework_files()]
    prefix = ["nice", "-n", "10", "unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        prefix.append("--map-root-user")
    return prefix + ["bash", "-euc", "\n".join(mounts + [script])]


def setUpModule():
    try:
        copy_tree(TREE)
    except (OSError, subprocess.CalledProcessError) as error:
        raise unittest.SkipTest(f"no git checkout to copy at {SOURCE_DIR}: {error}")


class BuildWithoutTestFramework(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        probe = subprocess.run(without_framework("true"), capture_output=True, text=True)
        if probe.returncode != 0:
            raise unittest.SkipTest(f"no private mount namespace can be made here: {probe.stderr.strip()}")

    def make_without_framework(self, *runs):
        """One make in the copy for each list of arguments, with the framework
        hidden. The package check is left out: this machine has every package,
        and a test must not install any."""
        # A build that could still find the framework would prove nothing.
        script = ["test ! -e /usr/include/gtest/gtest.h || { echo 'GoogleTest is still visible' >&2; exit 1; }"]
        script += [f"make -C {TREE} SKIP_DEPS=1 {' '.join(arguments)}" for arguments in runs]
        command = without_framework("\n".join(script))
        result = subprocess.run(command, capture_output=True, text=True, timeout=BUILD_TIMEOUT,
                                env=make_environment())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_cmake_skips_the_test_suite_without_the_framework(self):
        build = TEST_TMPDIR / "configure-only"
        command = without_framework(f"exec cmake -S {TREE} -B {build}")
        result = subprocess.run(command, capture_output=True, text=True, timeout=BUILD_TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("GoogleTest not found: the test suite is not built", " ".join(result.stderr.split()))

    def test_build_install_and_package_need_no_test_framework(self):
        stage = TEST_TMPDIR / "stage"
        self.make_without_framework(["build"], ["install", f"DESTDIR={stage}"], ["package"])
        build = TREE / "build"
        self.assertEqual(program_version(build / "vireskal"), program_version())
        self.assertFalse((build / "tests").exists(), "the test suite was configured")
        self.assertTrue((stage / "usr/local/bin/vireskal").is_file(), "make install installed no program")
        self.assertEqual(len(glob.glob(str(build / "vireskal_*.deb"))), 1, "make package built no package")


class RunWithoutDisplay(unittest.TestCase):
    def test_make_run_refuses_before_installing_or_building(self):
        tools = TEST_TMPDIR / "watched-tools"
        calls = TEST_TMPDIR / "tool-calls"
        tools.mkdir()
        for name in WATCHED_TOOLS:
            tool = tools / name
            tool.write_text(f'#!/bin/sh\necho "{name} $*" >>{calls}\nexit 1\n')
            tool.chmod(0o755)
        build = TEST_TMPDIR / "run-build"
        env = make_environment(DISPLAY=None, PATH=f"{tools}:{os.environ['PATH']}")
        started = time.monotonic()
        result = subprocess.run(["make", "-C", TREE, "run", f"BUILD={build}"], capture_output=True, text=True,
                                timeout=60, env=env)
        elapsed = time.monotonic() - started
        self.assertFalse(calls.exists(), "make run went on without a display and called:\n" +
                         (calls.read_text() if calls.exists() else ""))
        self.assertFalse(build.exists(), "make run made a build directory")
        self.assertIn(NO_DISPLAY, result.stderr)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertLess(elapsed, REFUSAL_SECONDS)


if __name__ == "__main__":
    unittest.main(verbosity=2)
