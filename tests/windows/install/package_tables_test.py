#!/usr/bin/env python3
"""The MSI package's own tables (msiinfo), for what Wine's msiexec does differently from Windows:
Wine installs every package for all users and writes its uninstall entry under HKLM, so the
per-user settings that decide where Windows puts things are checked in the package itself."""
import os
import pathlib
import subprocess
import unittest

INSTALLERS = pathlib.Path(os.environ["QUORVANE_INSTALL_TEST_DIR"]) / "installers"
PACKAGE = INSTALLERS / "Quorvane-0.1.0-x64.msi"


def table(name):
    """Rows of a table as lists of columns (msiinfo writes CRLF lines, three header lines)."""
    text = subprocess.run(["msiinfo", "export", str(PACKAGE), name], check=True,
                          capture_output=True).stdout.decode("utf-8")
    return [line.split("\t") for line in text.replace("\r\n", "\n").split("\n")[3:] if line]


class MsiTablesTest(unittest.TestCase):
    def test_per_user_without_elevation(self):
        properties = dict(row[:2] for row in table("Property"))
        # Strictly per user: no ALLUSERS of its own, and a per-machine install refused.
        self.assertNotIn("ALLUSERS", properties)
        self.assertNotIn("MSIINSTALLPERUSER", properties)
        conditions = {row[0]: row[1] for row in table("LaunchCondition")}
        self.assertIn("NOT ALLUSERS", conditions)
        self.assertEqual(properties["ProductName"], "Quorvane")
        self.assertEqual(properties["ProductVersion"], "0.1.0")
        self.assertEqual(properties["UpgradeCode"], "{A845DBD4-F7C5-44E3-BB5E-C4EFA1950355}")
        info = subprocess.run(["msiinfo", "suminfo", str(PACKAGE)], check=True,
                              capture_output=True, text=True).stdout
        # Word count 10: compressed (2) and no elevation needed (8); a 64-bit package.
        self.assertIn("Source: 10", info)
        self.assertIn("Template: x64;1033", info)

    def test_the_msi_program_updates_through_msi_packages(self):
        """The MSI carries the program with the package kind "msi"; the NSIS installer's has "nsis"."""
        stage = INSTALLERS / "stage-0.1.0"
        self.assertIn(b"QUORVANE-PACKAGE-KIND:msi\0", (stage / "msi" / "Quorvane.exe").read_bytes())
        self.assertIn(b"QUORVANE-PACKAGE-KIND:nsis\0", (stage / "Quorvane.exe").read_bytes())
        files = {row[2].split("|")[-1]: row for row in table("File")}
        self.assertIn("Quorvane.exe", files)
        self.assertEqual(int(files["Quorvane.exe"][3]), (stage / "msi" / "Quorvane.exe").stat().st_size)

    def test_installs_into_the_users_programs_folder(self):
        directories = {row[0]: row for row in table("Directory")}
        self.assertEqual(directories["INSTALLDIR"][1:], ["ProgramsFolder", "Quorvane"])
        self.assertEqual(directories["ProgramsFolder"][1:], ["LocalAppDataFolder", "Programs"])
        files = {row[2]: row for row in table("File")}
        self.assertIn("Quorvane.exe", files)

    def test_scheme_and_key_paths_are_per_user(self):
        rows = table("Registry")
        # Root 1 is HKEY_CURRENT_USER: nothing of the package goes anywhere else.
        self.assertEqual({row[1] for row in rows}, {"1"})
        values = {(row[2], row[3]): row[4] for row in rows}
        scheme = "Software\\Classes\\quorvane-desktop"
        self.assertEqual(values[(scheme, "")], "URL:Quorvane")
        self.assertEqual(values[(scheme, "URL Protocol")], "")
        self.assertEqual(values[(scheme + "\\shell\\open\\command", "")],
                         '"[INSTALLDIR]Quorvane.exe" "%1"')

    def test_start_menu_shortcut_and_upgrade(self):
        shortcuts = table("Shortcut")
        self.assertEqual([(row[1], row[2].split("|")[-1], row[4]) for row in shortcuts],
                         [("ProgramMenuFolder", "Quorvane", "[INSTALLDIR]Quorvane.exe")])
        # Any older version of the same upgrade code is found, and removed by the install.
        upgrade = {row[6]: row for row in table("Upgrade")}
        self.assertEqual(upgrade["WIX_UPGRADE_DETECTED"][:3],
                         ["{A845DBD4-F7C5-44E3-BB5E-C4EFA1950355}", "", "0.1.0"])
        actions = [row[0] for row in table("InstallExecuteSequence")]
        self.assertIn("RemoveExistingProducts", actions)


if __name__ == "__main__":
    unittest.main()
