#!/usr/bin/env python3
"""scripts/check-layers on small trees made here: a clean tree passes, and
each kind of fault (an upward include in every form and every file form,
continued or behind a comment, found from the file's folder or through the
plug-in API's root, a sideways one, a source including a test file, a
folder or sub-folder with no row, the player/ and host/browser/ groups'
order written out case by case, an include against each row of the table)
fails, named by file and line, and so do links against the table, from a
small CMake project. The trees have no git; one more is a git work tree.
The last case is the real tree."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check-layers")
loader = importlib.machinery.SourceFileLoader("check_layers", CHECKER)
spec = importlib.util.spec_from_loader("check_layers", loader)
layers = importlib.util.module_from_spec(spec)
loader.exec_module(layers)


def run(root):
    """The checker's exit code and its printed lines."""
    done = subprocess.run([sys.executable, CHECKER, "--root", root],
                          capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class Tree:
    """A scratch tree of C++ files: {path: text}."""

    def __init__(self, root):
        self.root = root

    def write(self, path, *includes):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as out:
            for line in includes:
                out.write(line + "\n")
            out.write("int placeholder;\n")


# A clean tree: every include allowed, in the quoted, relative and angle
# forms, a test including its folder's and a lower folder's test helpers.
CLEAN = {
    "base/clock.h": [],
    "base/testing/helper.h": ['#include "base/clock.h"'],
    "name_pipe/pipe.h": ['#include "base/clock.h"'],
    "name_pipe/pipe.cc": ['#include "pipe.h"', '#include "../base/clock.h"'],
    "name_pipe/pipe_test.cc": ['#include "name_pipe/pipe.h"',
                               '#include "base/testing/helper.h"'],
    "platform/ppapi/cpp/instance.h": ['#include <base/clock.h>'],
    "ppapi-board/board.cc": ['#include "ppapi/cpp/instance.h"',
                             '#include <name_pipe/pipe.h>'],
    "player/base/app_ctx.h": [],
    "player/cef/ff_device.h": ['#include "player/base/app_ctx.h"'],
    "player/player/ff_player.cc": ['#include "player/cef/ff_device.h"'],
    "player/plugin/instance.cc": ['#include "player/player/ff_player.h"',
                                  '#include "ppapi/cpp/instance.h"'],
    "player/player/ff_player.h": [],
    "player/testing/devices.h": ['#include "player/cef/ff_device.h"'],
    "player/player/ff_player_test.cc": ['#include "player/testing/devices.h"'],
    # host's groups in host/browser, top down, and a folder of host's own.
    "host/shared/loop.h": ['#include "base/clock.h"'],
    "host/browser/update/update_check.h": ['#include "host/shared/loop.h"'],
    "host/browser/bridge/page_bridge.h": [
        '#include "host/browser/update/update_check.h"'],
    "host/browser/window/root_window.h": [
        '#include "host/browser/bridge/page_bridge.h"'],
    "host/browser/osr/osr_view.h": ['#include "host/browser/window/root_window.h"'],
    "host/browser/start/main_context.h": [
        '#include "host/browser/osr/osr_view.h"',
        '#include "host/browser/update/update_check.h"'],
    "host/browser/testing/fake_browser.h": [
        '#include "host/browser/start/main_context.h"'],
    "host/browser/bridge/page_bridge_test.cc": [
        '#include "host/browser/testing/fake_browser.h"'],
    "build/CMakeCache.txt": ["CMAKE_HOME_DIRECTORY:INTERNAL=/src"],
    "build/generated.cc": ['#include "player/plugin/instance.cc"'],
}


class CheckLayersTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="check-layers-")
        self.tree = Tree(self.dir)
        for path, includes in CLEAN.items():
            self.tree.write(path, *includes)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def assertFaults(self, expected):
        code, lines = run(self.dir)
        self.assertEqual(code, 1, lines)
        for fault in expected:
            self.assertIn(fault, lines)
        # The faults and the count line, nothing else.
        self.assertEqual(len(lines), len(expected) + 1, lines)

    def test_clean_tree_passes_without_git(self):
        self.assertEqual(run(self.dir), (0, []))

    def test_faults_are_named_by_file_and_line(self):
        self.tree.write("base/upward.cc", "// first line",
                        '#include "ppapi-board/board.cc"')
        self.tree.write("base/relative.cc", '#include "../name_pipe/pipe.h"')
        self.tree.write("base/angle.cc", "#include <name_pipe/pipe.h>")
        self.tree.write("name_pipe/sideways.cc", '#include "player/cef/ff_device.h"')
        self.tree.write("name_pipe/uses_helper.cc",
                        '#include "base/testing/helper.h"')
        self.tree.write("player/cef/upward.cc",
                        '#include "player/player/ff_player.h"')
        self.tree.write("player/base/test_helper.cc",
                        '#include "player/testing/devices.h"')
        self.tree.write("newfolder/new.cc", '#include "base/clock.h"')
        self.tree.write("platform/newlib/lib.h")
        self.tree.write("player/newsub/new.cc",
                        '#include "player/base/app_ctx.h"')
        # Found only from the including file's folder, and only through the
        # plug-in API's include root.
        self.tree.write("player/cef/up_relative.cc",
                        '#include "../player/ff_player.h"')
        self.tree.write("base/uses_ppapi.cc", '#include "ppapi/cpp/instance.h"')
        self.assertFaults([
            "player/cef/up_relative.cc:1: includes player/player/ff_player.h: "
            "player/cef's sources may not include player/player",
            "base/uses_ppapi.cc:1: includes platform/ppapi/cpp/instance.h: "
            "base's sources may not include platform/ppapi",
            "base/upward.cc:2: includes ppapi-board/board.cc: base's sources "
            "may not include ppapi-board",
            "base/relative.cc:1: includes name_pipe/pipe.h: base's sources "
            "may not include name_pipe",
            "base/angle.cc:1: includes name_pipe/pipe.h: base's sources "
            "may not include name_pipe",
            "name_pipe/sideways.cc:1: includes player/cef/ff_device.h: "
            "name_pipe's sources may not include player/cef",
            "name_pipe/uses_helper.cc:1: includes base/testing/helper.h: a "
            "source includes a test file",
            "player/cef/upward.cc:1: includes player/player/ff_player.h: "
            "player/cef's sources may not include player/player",
            "player/base/test_helper.cc:1: includes player/testing/devices.h:"
            " player/base's sources may not include player/testing",
            "newfolder/: C++ files in a folder with no row in "
            "scripts/check-layers",
            "platform/newlib/: C++ files in a folder with no row in "
            "scripts/check-layers",
            "player/newsub/: C++ files in a folder with no row in "
            "scripts/check-layers",
        ])

    def test_every_source_form_and_spelling_of_an_include(self):
        upward = '#include "ppapi-board/board.cc"'
        for form in (".cxx", ".hpp", ".c++", ".hh", ".inc", ".ixx", ".cppm"):
            self.tree.write(f"base/up{form}", upward)
        self.tree.write("base/continued.cc", "#include \\",
                        '    "ppapi-board/board.cc"')
        self.tree.write("base/behind_comment.cc", "// first line",
                        "/**/ #include \"ppapi-board/board.cc\"")
        self.tree.write("base/in_comment.cc", "/* a comment",
                        '   over lines */ # /**/ include "ppapi-board/board.cc"')
        # Not includes: in a comment, after code, in a string.
        self.tree.write("base/not_includes.cc",
                        '// #include "ppapi-board/board.cc"',
                        '/* #include "ppapi-board/board.cc" */',
                        'int x; #include "ppapi-board/board.cc"',
                        'const char* s = "/*";',
                        'const char* t = "*/ #include <ppapi-board/board.cc>";')
        # A file merely called CMakeCache.txt makes no build tree.
        self.tree.write("base/notes/CMakeCache.txt", "not a cache")
        self.tree.write("base/notes/up.cc", upward)
        said = ": includes ppapi-board/board.cc: base's sources may not " \
               "include ppapi-board"
        self.assertFaults([f"base/up{form}:1{said}" for form in (
            ".cxx", ".hpp", ".c++", ".hh", ".inc", ".ixx", ".cppm")] + [
            f"base/continued.cc:1{said}", f"base/behind_comment.cc:2{said}",
            f"base/in_comment.cc:1{said}", f"base/notes/up.cc:1{said}"])

    def test_a_folder_is_not_a_prefix_of_its_siblings(self):
        # A row reaching media does not reach media_ext.
        table = """
base      | -     | -
media     | base  | -
media_ext | base  | -
player    | media | -
"""
        shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        self.tree.write("base/clock.h")
        self.tree.write("media/m.h", '#include "base/clock.h"')
        self.tree.write("media_ext/x.h", '#include "base/clock.h"')
        self.tree.write("player/p.cc", '#include "media/m.h"',
                        '#include "media_ext/x.h"')
        saved = layers.RULES
        layers.RULES = table
        try:
            self.assertEqual(layers.check(self.dir), [
                "player/p.cc:2: includes media_ext/x.h: player's sources may "
                "not include media_ext"])
        finally:
            layers.RULES = saved

    def test_links_are_held_to_the_table(self):
        if shutil.which("cmake") is None and not os.environ.get("CI"):
            self.skipTest("cmake is not installed")
        project = {
            "CMakeLists.txt": [
                "cmake_minimum_required(VERSION 3.25)",
                "project(planted CXX)",
                f"include({os.path.dirname(HERE)}/cmake/LorvanLinkGraph.cmake)",
                "add_subdirectory(base)", "add_subdirectory(name_pipe)",
                "add_subdirectory(player)",
                # A link made in another folder than its target.
                "target_link_libraries(base_up_elsewhere PRIVATE pipe)",
                "lorvan_write_link_graph(${CMAKE_BINARY_DIR}/graph.txt)"],
            "base/CMakeLists.txt": [
                "add_library(base_lib STATIC clock.cc)",
                "add_library(base_testing STATIC testing/helper.cc)",
                "add_library(base_up STATIC up.cc)",
                "target_link_libraries(base_up PRIVATE pipe)",
                "add_library(base_up_elsewhere STATIC up.cc)"],
            "name_pipe/CMakeLists.txt": [
                "add_library(pipe STATIC pipe.cc)",
                "target_link_libraries(pipe PRIVATE base_lib)",
                "add_library(pipe_uses_helper STATIC pipe.cc)",
                "target_link_libraries(pipe_uses_helper PRIVATE base_testing)",
                "add_executable(pipe_test pipe_test.cc)",
                "target_link_libraries(pipe_test PRIVATE pipe base_testing)"],
            "player/CMakeLists.txt": [
                "add_library(player_base STATIC base/app_ctx.cc)",
                "target_link_libraries(player_base PUBLIC base_lib)",
                "add_executable(player_selvo_test cef/selvo_test.cc)",
                "target_link_libraries(player_selvo_test PRIVATE player_base "
                "pipe)"],
        }
        for path, lines in project.items():
            full = os.path.join(self.dir, "links", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as out:
                out.write("\n".join(lines) + "\n")
        for source in ("base/clock.cc", "base/testing/helper.cc", "base/up.cc",
                       "name_pipe/pipe.cc", "name_pipe/pipe_test.cc",
                       "player/base/app_ctx.cc", "player/cef/selvo_test.cc"):
            full = os.path.join(self.dir, "links", source)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as out:
                out.write("int main() { return 0; }\n")
        build = os.path.join(self.dir, "links-build")
        subprocess.run(["cmake", "-S", os.path.join(self.dir, "links"), "-B",
                        build], check=True, capture_output=True)
        done = subprocess.run(
            [sys.executable, CHECKER, "--links",
             os.path.join(build, "graph.txt")], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertEqual(sorted(done.stdout.splitlines()), [
            "base/CMakeLists.txt: base_up links pipe: base's sources may not "
            "link name_pipe",
            "base/CMakeLists.txt: base_up_elsewhere links pipe: base's sources "
            "may not link name_pipe",
            "check-layers: 4 link(s) against the layers",
            "name_pipe/CMakeLists.txt: pipe_uses_helper links base_testing: a "
            "source links a test library",
            "player/CMakeLists.txt: player_selvo_test links pipe: player's "
            "tests may not link name_pipe",
        ])

    def test_host_browser_groups_keep_their_order(self):
        # Written out here, not derived from the table: the order the groups
        # must keep.
        self.tree.write("host/browser/update/upward.cc",
                        '#include "host/browser/bridge/page_bridge.h"')
        self.tree.write("host/browser/window/upward.cc", "// first line",
                        '#include "host/browser/start/main_context.h"')
        self.tree.write("host/browser/bridge/upward_test.cc",
                        '#include "host/browser/testing/fake_browser.h"',
                        '#include "host/browser/window/root_window.h"')
        self.tree.write("host/browser/osr/uses_fake.cc",
                        '#include "host/browser/testing/fake_browser.h"')
        self.tree.write("host/shared/inward.cc",
                        '#include "host/browser/update/update_check.h"')
        self.tree.write("host/browser/newgroup/new.cc",
                        '#include "host/shared/loop.h"')
        self.assertFaults([
            "host/browser/update/upward.cc:1: includes "
            "host/browser/bridge/page_bridge.h: host/browser/update's sources "
            "may not include host/browser/bridge",
            "host/browser/window/upward.cc:2: includes "
            "host/browser/start/main_context.h: host/browser/window's sources "
            "may not include host/browser/start",
            "host/browser/bridge/upward_test.cc:2: includes "
            "host/browser/window/root_window.h: host/browser/bridge's tests "
            "may not include host/browser/window",
            "host/browser/osr/uses_fake.cc:1: includes "
            "host/browser/testing/fake_browser.h: host/browser/osr's sources "
            "may not include host/browser/testing",
            "host/shared/inward.cc:1: includes "
            "host/browser/update/update_check.h: host's sources may not "
            "include host/browser/update",
            "host/browser/newgroup/: C++ files in a folder with no row in "
            "scripts/check-layers",
        ])

    def test_an_include_against_every_row_fails(self):
        rules = layers.parse_rules(layers.RULES)
        expected = []
        for number, (folder, (sources, tests, outers)) in enumerate(
                sorted(rules.items())):
            if "*" in sources:
                continue
            # A source (a test in a test-only folder) including a folder of
            # the table it may not reach, a sibling when there is one.
            planted = f"{folder}/planted_{number}.cc"
            allowed = set(sources)
            if layers.is_test(planted):
                allowed |= tests
            others = sorted(
                (f for f in rules if f != folder and
                 not layers.reaches(f, allowed, outers) and
                 not f.startswith(folder + "/") and
                 not folder.startswith(f + "/")),
                key=lambda f: (os.path.dirname(f) != os.path.dirname(folder),
                               f))
            target = f"{others[0]}/target_{number}.h"
            self.tree.write(target)
            self.tree.write(planted, f'#include "{target}"')
            kind = "tests" if layers.is_test(planted) else "sources"
            expected.append(f"{planted}:1: includes {target}: {folder}'s "
                            f"{kind} may not include {others[0]}")
        self.assertFaults(expected)

    def test_rows_two_levels_down(self):
        # A table of its own: host's groups in host/browser ordered, host's
        # other folders under host's own row.
        table = """
base              | -                 | -
host              | base              | -
host/browser/top  | host/browser/low  | -
host/browser/low  | -                 | -
demo              | -                 | host
"""
        tree = {
            "base/clock.h": [],
            "host/shared/loop.h": ['#include "base/clock.h"'],
            "host/browser/low/low.h": ['#include "host/shared/loop.h"'],
            "host/browser/top/top.cc": ['#include "host/browser/low/low.h"'],
            # A folder named in a row stands for its sub-folders' rows.
            "demo/demo_test.cc": ['#include "host/browser/top/top.cc"'],
        }
        shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        for path, includes in tree.items():
            self.tree.write(path, *includes)
        saved = layers.RULES
        layers.RULES = table
        try:
            self.assertEqual(layers.check(self.dir), [])
            self.tree.write("host/browser/low/up.cc",
                            '#include "host/browser/top/top.cc"')
            self.tree.write("host/shared/up.cc", '#include "host/browser/low/low.h"')
            self.tree.write("host/browser/new/new.cc")
            self.tree.write("host/browser/top/deeper/x.cc")
            self.assertEqual(layers.check(self.dir), [
                "host/browser/low/up.cc:1: includes host/browser/top/top.cc: "
                "host/browser/low's sources may not include host/browser/top",
                "host/shared/up.cc:1: includes host/browser/low/low.h: host's "
                "sources may not include host/browser/low",
                "host/browser/new/: C++ files in a folder with no row in "
                "scripts/check-layers",
            ])
        finally:
            layers.RULES = saved

    def test_git_work_tree_lists_new_files_and_leaves_ignored_out(self):
        if shutil.which("git") is None and not os.environ.get("CI"):
            self.skipTest("git is not installed")
        with open(os.path.join(self.dir, ".gitignore"), "w") as out:
            out.write("/ignored/\n/build/\n")
        self.tree.write("ignored/base/bad.cc", '#include "player/base/app_ctx.h"')
        git = ["git", "-C", self.dir, "-c", "user.name=t", "-c",
               "user.email=t@localhost"]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "base"], check=True)
        subprocess.run(git + ["commit", "-qm", "base"], check=True)
        self.assertEqual(run(self.dir), (0, []))
        # A file not yet added counts.
        self.tree.write("base/new.cc", '#include "player/base/app_ctx.h"')
        self.assertFaults([
            "base/new.cc:1: includes player/base/app_ctx.h: base's sources "
            "may not include player/base"])

    def test_the_tree_itself_passes(self):
        code, lines = run(os.path.dirname(HERE))
        self.assertEqual(code, 0, "\n".join(lines))


if __name__ == "__main__":
    unittest.main()
