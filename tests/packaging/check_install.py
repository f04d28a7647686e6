"""What `cmake --install` puts below a prefix, and the Debian package that CPack
builds from the same rules: files, modes, dependencies and control fields,
all inspected with dpkg-deb and never installed."""
import gzip
import hashlib
import os
import re
import unittest

from packaging_common import (BUILD_DIR, INSTALLED_FILES, TEST_TMPDIR, expected_listing, missing_features,
                              program_version, run, tree_listing, validate_installed_tree)

# The package ships the manual page and the changelog compressed, as Debian does.
PACKAGED_FILES = {("usr/" + name + (".gz" if "/man/" in name or name.endswith("/changelog") else "")): entry
                  for name, entry in INSTALLED_FILES.items()}
# What lintian may still say about the package: remarks of its lowest
# level that no policy asks to act on. Everything else (errors, warnings,
# and the hardening remarks) fails.
LINTIAN_ACCEPTED = {"binary-has-unneeded-section"}
# The fortified functions need the optimiser, which a Debug build goes
# without (the sanitizer suite's build); a package is built from a Release one.
if os.environ.get("VIRESKAL_BUILD_TYPE") == "Debug":
    LINTIAN_ACCEPTED.add("hardening-no-fortify-functions")


def manifest_state():
    """Contents of the build's install manifest, which an uninstall relies on."""
    path = BUILD_DIR / "install_manifest.txt"
    return path.read_bytes() if path.exists() else None


def sonames_needed(binary):
    dynamic = run("readelf", "--dynamic", "--wide", binary).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def packages_owning(sonames):
    """For each library name, the installed packages that ship a file of that name."""
    found = run("dpkg-query", "--search", *(f"*/{name}" for name in sonames), check=False).stdout
    owners = {name: set() for name in sonames}
    for line in found.splitlines():
        packages, path = line.split(": ", 1)
        name = path.rsplit("/", 1)[-1]
        if name in owners:
            owners[name] |= {p.split(":")[0].strip() for p in packages.split(",")}
    return owners


def parse_depends(field):
    """Depends as {package: version constraint or ""}; alternatives are not used."""
    depends = {}
    for entry in field.split(","):
        match = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]+)(?:\s*\(([^)]*)\))?\s*", entry)
        assert match, f"unexpected Depends entry {entry!r}"
        depends[match.group(1)] = match.group(2) or ""
    return depends


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = TEST_TMPDIR / "prefix"
        # Only the component that holds every rule, so that the manifest kept for
        # uninstalling a real install stays as it is.
        run(os.environ["CMAKE"], "--install", BUILD_DIR, "--component", "vireskal", "--prefix", cls.prefix)

    def test_installs_exactly_the_listed_files_with_their_modes(self):
        self.assertEqual(tree_listing(self.prefix), expected_listing(INSTALLED_FILES))

    def test_installed_files_are_the_shipped_ones(self):
        for name, (_, source) in INSTALLED_FILES.items():
            if source:
                with self.subTest(file=name):
                    self.assertEqual((self.prefix / name).read_bytes(), source.read_bytes())

    def test_installed_program_runs(self):
        self.assertEqual(program_version(self.prefix / "bin/vireskal"), program_version())

    def test_installed_tree_passes_the_desktop_validators(self):
        validate_installed_tree(self, self.prefix)


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.output = TEST_TMPDIR / "package"
        cls.manifest_before = manifest_state()
        run(os.environ["CPACK"], "--config", BUILD_DIR / "CPackConfig.cmake", "-B", cls.output)
        cls.debs = sorted(cls.output.glob("*.deb"))
        assert len(cls.debs) == 1, cls.debs
        cls.deb = cls.debs[0]
        cls.root = TEST_TMPDIR / "unpacked"
        run("dpkg-deb", "--extract", cls.deb, cls.root)

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).stdout.strip()

    def test_leaves_the_install_manifest_alone(self):
        self.assertEqual(manifest_state(), self.manifest_before)

    def test_is_named_and_versioned_after_the_program(self):
        version = program_version()
        arch = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(self.deb.name, f"vireskal_{version}_{arch}.deb")
        self.assertEqual((self.field("Package"), self.field("Version"), self.field("Architecture")),
                         ("vireskal", version, arch))
        for name in ("Maintainer", "Section", "Description", "Installed-Size"):
            with self.subTest(field=name):
                self.assertTrue(self.field(name))

    def test_archive_holds_exactly_the_listed_files_owned_by_root(self):
        entries = {}
        for line in run("dpkg-deb", "--contents", self.deb).stdout.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", path)
            entries[path.removeprefix("./").rstrip("/")] = mode
        entries.pop("", None)
        self.assertEqual(entries, expected_listing(PACKAGED_FILES))

    def test_payload_is_the_shipped_files(self):
        for name, (_, source) in PACKAGED_FILES.items():
            if source:
                with self.subTest(file=name):
                    payload = (self.root / name).read_bytes()
                    if name.endswith(".gz"):
                        payload = gzip.decompress(payload)
                    self.assertEqual(payload, source.read_bytes())

    def test_md5sums_cover_every_file(self):
        control = TEST_TMPDIR / "control"
        run("dpkg-deb", "--control", self.deb, control)
        lines = (control / "md5sums").read_text().splitlines()
        sums = {path: digest for digest, path in (line.split(None, 1) for line in lines)}
        self.assertEqual(sums, {name: hashlib.md5((self.root / name).read_bytes()).hexdigest()
                                for name in PACKAGED_FILES})

    def test_packaged_program_is_stripped_and_runs(self):
        binary = self.root / "usr/bin/vireskal"
        self.assertNotIn(".symtab", run("readelf", "--section-headers", "--wide", binary).stdout)
        self.assertEqual(program_version(binary), program_version())

    def test_depends_on_the_package_of_every_library_it_links(self):
        depends = parse_depends(self.field("Depends"))
        sonames = sonames_needed(self.root / "usr/bin/vireskal")
        self.assertIn("libgtk-3.so.0", sonames)
        for soname, owners in packages_owning(sonames).items():
            with self.subTest(library=soname):
                self.assertTrue(owners, f"no installed package ships {soname}")
                self.assertTrue(owners & depends.keys(), f"{soname} from {owners}, not in {depends}")

    def test_depends_names_versioned_runtime_packages_only(self):
        depends = parse_depends(self.field("Depends"))
        self.assertRegex(depends.get("libc6", ""), r"^>= \d")
        self.assertEqual([p for p in depends if p.endswith("-dev")], [])
        status = run("dpkg-query", "--show", "--showformat=${Package} ${Status}\n", *depends).stdout
        self.assertEqual(set(status.splitlines()), {f"{p} install ok installed" for p in depends})

    def test_unpacked_tree_passes_the_desktop_validators(self):
        validate_installed_tree(self, self.root / "usr")

    def test_description_names_every_feature(self):
        self.assertEqual(missing_features(self.field("Description")), [])

    def test_lintian_finds_nothing_but_accepted_remarks(self):
        # Info tags (-I) include the hardening ones: bind-now and the fortified functions.
        found = run("lintian", "-I", "--tag-display-limit", "0", self.deb, check=False)
        tags = re.findall(r"^([EWIPX]): vireskal(?: \w+)?: (\S+)", found.stdout, re.MULTILINE)
        self.assertEqual([f"{level}: {tag}" for level, tag in tags if tag not in LINTIAN_ACCEPTED], [],
                         found.stdout + found.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
