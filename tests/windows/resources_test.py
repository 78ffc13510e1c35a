#!/usr/bin/env python3
"""Reads the resources back from a built kestrune.exe: the version information, the application
icon group 32512 and the application manifest, as Windows finds them in the PE resource section.

  resources_test.py --program kestrune.exe --icon icons/icon.ico --version X.Y.Z
"""
import argparse
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
US_ENGLISH = 1033
ICON_SIZES = [16, 24, 32, 48, 64, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

ARGS = None


def read_resources(image: bytes) -> dict:
    """Every resource of a PE32+ image as {(type, name, language): bytes}; ids are numbers."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise ValueError("not a 64-bit (PE32+) image")
    resource_rva, _ = struct.unpack_from("<II", image, optional + 112 + 2 * 8)
    table = optional + optional_size
    if resource_rva == 0:
        return {}

    def offset_of(rva: int) -> int:
        for i in range(sections):
            virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    root = offset_of(resource_rva)

    def name_of(entry_name: int):
        if entry_name & 0x80000000:
            at = root + (entry_name & 0x7FFFFFFF)
            length = struct.unpack_from("<H", image, at)[0]
            return image[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return entry_name

    def walk(directory: int, path: tuple, found: dict):
        named, numbered = struct.unpack_from("<HH", image, directory + 12)
        for i in range(named + numbered):
            entry_name, target = struct.unpack_from("<II", image, directory + 16 + 8 * i)
            key = path + (name_of(entry_name),)
            if target & 0x80000000:
                walk(root + (target & 0x7FFFFFFF), key, found)
            else:
                data_rva, size = struct.unpack_from("<II", image, root + target)
                at = offset_of(data_rva)
                found[key] = image[at:at + size]
        return found

    return walk(root, (), {})


def version_blocks(data: bytes, at: int = 0):
    """A VS_VERSIONINFO node at `at`: (key, value bytes, value type, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    cursor = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if value_type == 1 else value_length  # text lengths count characters
    value = data[cursor:cursor + value_size]
    cursor = (cursor + value_size + 3) & ~3
    children = []
    while cursor < end:
        child = version_blocks(data, cursor)
        children.append(child)
        cursor = (child[4] + 3) & ~3
    return key, value, value_type, children, end


class ProgramResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ARGS.program, "rb") as program:
            cls.resources = read_resources(program.read())

    def only(self, kind: int, name) -> tuple:
        matches = [(key[2], data) for key, data in self.resources.items() if key[:2] == (kind, name)]
        self.assertEqual(len(matches), 1, f"resource {kind}/{name}: {sorted(self.resources)}")
        return matches[0]

    def test_version_information(self):
        language, data = self.only(RT_VERSION, 1)
        self.assertEqual(language, US_ENGLISH)
        key, fixed, _, children, _ = version_blocks(data)
        self.assertEqual(key, "VS_VERSION_INFO")
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        major, minor, patch = (int(part) for part in ARGS.version.split("."))
        numeric = ((major << 16) | minor, patch << 16)  # x.y.z.0
        self.assertEqual((file_ms, file_ls), numeric)
        self.assertEqual((product_ms, product_ls), numeric)

        blocks = {child[0]: child for child in children}
        self.assertEqual(set(blocks), {"StringFileInfo", "VarFileInfo"})
        tables = blocks["StringFileInfo"][3]
        self.assertEqual([table[0] for table in tables], ["040904b0"])  # US English, UTF-16
        # A text value counts its closing NUL.
        strings = {entry[0]: entry[1].decode("utf-16-le").removesuffix("\0") for entry in tables[0][3]}
        self.assertEqual(strings, {
            "CompanyName": "orvalmark",
            "FileDescription": "Kestrune",
            "FileVersion": f"{ARGS.version}",
            "ProductName": "Kestrune",
            "ProductVersion": f"{ARGS.version}",
        })
        translation = blocks["VarFileInfo"][3][0]
        self.assertEqual(translation[0], "Translation")
        self.assertEqual(struct.unpack("<HH", translation[1]), (US_ENGLISH, 1200))

    def test_icon_group_holds_the_six_png_entries_of_the_icon_file(self):
        _, group = self.only(RT_GROUP_ICON, 32512)
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, len(ICON_SIZES)))
        with open(ARGS.icon, "rb") as source:
            icon_file = source.read()
        sizes = []
        for i in range(count):
            width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            side = width or 256
            with self.subTest(entry=i, side=side):
                sizes.append(side)
                self.assertEqual((height or 256, colours, planes, bits), (side, 0, 1, 32))
                _, image = self.only(RT_ICON, icon_id)
                self.assertEqual(len(image), size)
                self.assertEqual(image[:8], PNG_SIGNATURE)
                png_width, png_height, depth, colour_type = struct.unpack(">IIBB", image[16:26])
                self.assertEqual((png_width, png_height, depth, colour_type), (side, side, 8, 6))  # 8-bit RGBA
                # The very picture of icons/icon.ico's entry of that size.
                entry = struct.unpack_from("<BBBBHHII", icon_file, 6 + 16 * i)
                self.assertEqual(image, icon_file[entry[7]:entry[7] + entry[6]])
        self.assertEqual(sizes, ICON_SIZES)

    def test_manifest_asks_for_common_controls_6_and_per_monitor_v2(self):
        _, data = self.only(RT_MANIFEST, 1)
        manifest = ElementTree.fromstring(data)
        dependencies = [
            identity.attrib
            for identity in manifest.iterfind(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
        ]
        self.assertEqual(dependencies, [{
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        }])
        awareness = manifest.findtext(
            f"{ASM_V3}application/{ASM_V3}windowsSettings/{WINDOWS_SETTINGS_2016}dpiAwareness")
        self.assertIsNotNone(awareness)
        # Windows takes the first value it knows.
        self.assertEqual([value.strip() for value in awareness.split(",")][0], "PerMonitorV2")
        supported = [os.attrib["Id"] for os in manifest.iterfind(
            f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/{COMPATIBILITY}supportedOS")]
        self.assertIn(WINDOWS_10, supported)


def main() -> None:
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, help="the built kestrune.exe")
    parser.add_argument("--icon", required=True, help="icons/icon.ico, the source of the icon group")
    parser.add_argument("--version", required=True, help="the project's version, X.Y.Z")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
