"""The desktop entry, AppStream metainfo, icon and manual page as shipped:
valid for their tools, consistent with each other and with the program."""
import configparser
import re
import unittest
import xml.etree.ElementTree as ET

import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from packaging_common import (APP_ID, BINARY, DESKTOP_FILE, ICON_NAME, MAN_PAGE, PACKAGING_DIR,  # noqa: E402
                              missing_features, program_version, run)

# Each option as the manual page must name it: short form, long form.
OPTIONS = [("-h", "--help"), ("-v", "--version"), ("-d", "--debug")]


def read_desktop_entry():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(PACKAGING_DIR / DESKTOP_FILE, encoding="utf-8")
    return parser["Desktop Entry"]


def render_man_page():
    """The manual page as man shows it, plain text, unhyphenated, by section."""
    text = run("groff", "-man", "-Tutf8", "-P-cbou", "-rLL=300n", "-rHY=0",
               MAN_PAGE).stdout
    sections, name = {}, None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            name = line
            sections[name] = ""
        elif name:
            sections[name] += " " + line.strip()
    return {k: re.sub(r"\s+", " ", v).strip() for k, v in sections.items()}


class DesktopEntryTest(unittest.TestCase):
    def test_validator_accepts_it_without_a_remark(self):
        result = run("desktop-file-validate", PACKAGING_DIR / DESKTOP_FILE, check=False)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_menu_entry_starts_the_installed_program(self):
        entry = read_desktop_entry()
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Vireskal")
        self.assertEqual(entry["Categories"], "AudioVideo;Recorder;")
        self.assertEqual(entry["Exec"].split()[0], BINARY.name)
        self.assertEqual(entry["Icon"], ICON_NAME)
        self.assertEqual(entry["Terminal"], "false")

    def test_comment_is_one_line_of_its_own(self):
        comment = read_desktop_entry()["Comment"]
        self.assertRegex(comment, r"^\S[^\n]{10,80}$")
        self.assertNotIn("Vireskal", comment)


class MetainfoTest(unittest.TestCase):
    path = PACKAGING_DIR / f"{APP_ID}.metainfo.xml"

    def setUp(self):
        self.component = ET.parse(self.path).getroot()

    def test_validator_accepts_it(self):
        run("appstreamcli", "validate", "--no-net", self.path)

    def test_describes_this_desktop_application(self):
        c = self.component
        self.assertEqual(c.get("type"), "desktop-application")
        self.assertEqual(c.findtext("id"), APP_ID)
        self.assertEqual(c.findtext("launchable[@type='desktop-id']"), DESKTOP_FILE)
        self.assertEqual(c.findtext("provides/binary"), BINARY.name)
        entry = read_desktop_entry()
        self.assertEqual(c.findtext("name"), entry["Name"])
        self.assertEqual([e.text + ";" for e in c.iterfind("categories/category")],
                         re.findall(r"[^;]+;", entry["Categories"]))

    def test_newest_release_is_the_programs_version(self):
        self.assertEqual(self.component.find("releases/release").get("version"), program_version())

    def test_description_names_every_feature(self):
        text = " ".join(self.component.find("description").itertext())
        self.assertEqual(missing_features(text), [], text)


class ChangelogTest(unittest.TestCase):
    path = PACKAGING_DIR / "changelog"

    def field(self, name):
        return run("dpkg-parsechangelog", "--file", self.path, "--show-field", name).stdout.strip()

    def test_newest_entry_is_the_programs_version_of_this_package(self):
        self.assertEqual((self.field("Source"), self.field("Version")), ("vireskal", program_version()))

    def test_every_entry_parses(self):
        entries = run("dpkg-parsechangelog", "--file", self.path, "--all", "--show-field", "Version").stdout
        self.assertTrue(entries.split(), "no entry")


class IconTest(unittest.TestCase):
    path = PACKAGING_DIR / f"{ICON_NAME}.svg"

    def test_is_a_square_svg(self):
        root = ET.parse(self.path).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        _, _, width, height = map(float, root.get("viewBox").split())
        self.assertEqual(width, height)

    def test_renders_as_a_shape_on_a_transparent_ground(self):
        for size in (16, 48, 256):
            with self.subTest(size=size):
                icon = GdkPixbuf.Pixbuf.new_from_file_at_size(str(self.path), size, size)
                self.assertEqual((icon.get_width(), icon.get_height()), (size, size))
                self.assertTrue(icon.get_has_alpha())
                pixels, stride = icon.get_pixels(), icon.get_rowstride()
                alpha = [pixels[y * stride + x * 4 + 3] for y in range(size) for x in range(size)]
                self.assertEqual(alpha[0], 0, "top left corner is not transparent")
                self.assertGreater(sum(a == 255 for a in alpha), size * size // 3)


class ManPageTest(unittest.TestCase):
    path = MAN_PAGE

    @classmethod
    def setUpClass(cls):
        cls.sections = render_man_page()

    def test_header_names_the_programs_version(self):
        header = self.path.read_text(encoding="utf-8").splitlines()[0]
        self.assertRegex(header, r'^\.TH VIRESKAL 1 "[^"]+" "Vireskal [^"]+" "User Commands"$')
        self.assertIn(f'"Vireskal {program_version()}"', header)

    def test_groff_formats_it_without_a_warning(self):
        result = run("groff", "-man", "-ww", "-z", "-Tutf8", self.path, check=False)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_has_the_sections_of_a_command_page(self):
        self.assertEqual(list(self.sections), ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES",
                                               "ENVIRONMENT", "EXIT STATUS"])
        self.assertRegex(self.sections["NAME"], r"^vireskal - \w")

    def test_documents_exactly_the_options_the_program_offers(self):
        offered = re.findall(r"^  (--[a-z]+) ", run(BINARY, "--help").stdout, re.M)
        self.assertEqual(offered, [long for _, long in OPTIONS])
        for short, long in OPTIONS:
            with self.subTest(option=long):
                self.assertIn(f"{long}|{short}", self.sections["SYNOPSIS"])
                self.assertIn(f"{short}, {long} ", self.sections["OPTIONS"])
        self.assertIn("unambiguous prefix", self.sections["OPTIONS"])

    def test_documents_where_recordings_go_and_their_names(self):
        files = self.sections["FILES"]
        for text in ("$HOME/Videos/Screenrecords/", "./Videos/Screenrecords/",
                     "screenrecording_YYYYMMDD_HHMMSS.mp4", ".mov", "_HHMMSS_2.mp4"):
            with self.subTest(text=text):
                self.assertIn(text, files)

    def test_documents_the_shortcuts(self):
        for keys in ("Ctrl+Alt+Shift+R", "Ctrl+Alt+Shift+P"):
            with self.subTest(keys=keys):
                self.assertIn(f" {keys} ", self.sections["DESCRIPTION"])

    def test_documents_the_environment(self):
        for variable in ("HOME", "DISPLAY"):
            with self.subTest(variable=variable):
                self.assertRegex(self.sections["ENVIRONMENT"], rf"(^| ){variable} ")

    def test_footer_names_the_programs_version(self):
        header = re.search(r'^\.TH VIRESKAL 1 "[-0-9]+" "Vireskal ([^"]+)"', self.path.read_text(), re.M)
        self.assertIsNotNone(header)
        self.assertEqual(header.group(1), program_version())


if __name__ == "__main__":
    unittest.main(verbosity=2)
