#!/usr/bin/env python3
"""The skip gate (scripts/check_skips.py) on made-up test results: an unexpected skip fails and
is named, a skip the list expects on that platform passes, a test CTest skipped counts, and no
results at all fail.

    python3 scripts/test_skip_gate.py
"""
import io
import os
import shutil
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_skips as gate  # noqa: E402

EXPECTED = '''# made up
linux | storage_credentials | storeAndRead() | no secret service could be started*
windows | engine_download | httpsLinks() | the demo service of this build has no TLS*
windows | merge_classes | * | poppler's*
'''

PASS = '''********* Start testing of TestX *********
PASS   : TestX::initTestCase()
PASS   : TestX::works()
Totals: 2 passed, 0 failed, 0 skipped, 0 blacklisted, 12ms
'''


def qt_output(skips):
    lines = ['********* Start testing of TestX *********', 'PASS   : TestX::initTestCase()']
    for function, message in skips:
        lines += ['SKIP   : TestX::%s %s' % (function, message), '   Loc: [tst_x.cpp(12)]']
    return '\n'.join(lines) + '\nTotals: 1 passed, 0 failed, %d skipped\n' % len(skips)


def junit(cases):
    """cases: (name, output, skipped by CTest)."""
    body = ''
    for name, output, skipped in cases:
        body += '<testcase name="%s" classname="%s" status="%s">%s<system-out>%s</system-out></testcase>\n' % (
            name, name, 'notrun' if skipped else 'run',
            '<skipped message="SKIP_RETURN_CODE=77"/>' if skipped else '', escape(output))
    return '<?xml version="1.0"?>\n<testsuite tests="%d">\n%s</testsuite>\n' % (len(cases), body)


class SkipGate(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='skip-gate-')
        self.expected = os.path.join(self.dir, 'expected_skips.txt')
        with open(self.expected, 'w', encoding='utf-8') as f:
            f.write(EXPECTED)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_junit(self, platform, cases):
        path = os.path.join(self.dir, 'junit.xml')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(junit(cases))
        tests, skips = gate.from_junit(path)
        out = io.StringIO()
        return gate.check(platform, skips, tests, self.expected, out=out), out.getvalue()

    def test_no_skip_passes(self):
        code, out = self.run_junit('linux', [('models', PASS, False), ('db_write_queue', PASS, False)])
        self.assertEqual(code, 0, out)
        self.assertIn('ci: skips on linux: 2 test programs, 0 skipped as expected, 0 unexpected', out)

    def test_unexpected_skip_fails_and_is_named(self):
        output = qt_output([('throughProxy(https service)', 'tinyproxy is not installed')])
        code, out = self.run_junit('linux', [('cli_commands', output, False), ('models', PASS, False)])
        self.assertEqual(code, 1, out)
        self.assertIn('UNEXPECTED SKIP on linux: cli_commands throughProxy(https service): '
                      'tinyproxy is not installed', out)
        self.assertIn('1 unexpected: FAILED', out)

    def test_expected_skip_passes_on_its_platform_only(self):
        output = qt_output([('storeAndRead()', 'no secret service could be started (dbus-run-session missing)')])
        code, out = self.run_junit('linux', [('storage_credentials', output, False)])
        self.assertEqual(code, 0, out)
        self.assertIn('skip expected on linux: storage_credentials storeAndRead()', out)
        code, out = self.run_junit('windows', [('storage_credentials', output, False)])
        self.assertEqual(code, 1, out)

    def test_same_function_other_message_fails(self):
        output = qt_output([('storeAndRead()', 'secret-tool is needed to look at the stored entries')])
        code, out = self.run_junit('linux', [('storage_credentials', output, False)])
        self.assertEqual(code, 1, out)

    def test_test_skipped_by_ctest_fails(self):
        code, out = self.run_junit('linux', [('faults_table', 'fault table: needs dbus-run-session\n', True)])
        self.assertEqual(code, 1, out)
        self.assertIn('UNEXPECTED SKIP on linux: faults_table (whole test): fault table: needs dbus-run-session', out)

    def test_no_results_fail(self):
        code, out = self.run_junit('linux', [])
        self.assertEqual(code, 1, out)
        self.assertIn('no test results to read', out)

    def test_windows_reports_folder(self):
        logs = os.path.join(self.dir, 'logs')
        os.mkdir(logs)
        with open(os.path.join(logs, 'engine_download.log'), 'w', encoding='utf-8') as f:
            f.write(qt_output([('httpsLinks()', 'the demo service of this build has no TLS (cpp-httplib)')]))
        with open(os.path.join(logs, 'merge_classes.log'), 'w', encoding='utf-8') as f:
            f.write(qt_output([('mergedPages(two pages)', "poppler's pdfinfo, pdftotext and pdfunite are not "
                                                          'installed'),
                               ('fileFound()', 'the save folder is on a read-only disk')]))
        tests, skips = gate.from_qt_logs(logs)
        out = io.StringIO()
        code = gate.check('windows', skips, tests, self.expected, out=out)
        self.assertEqual(code, 1, out.getvalue())
        self.assertIn('UNEXPECTED SKIP on windows: merge_classes fileFound(): the save folder is on a '
                      'read-only disk', out.getvalue())
        self.assertIn('2 test programs, 2 skipped as expected, 1 unexpected', out.getvalue())

    def test_the_project_list_reads(self):
        for platform in ('linux', 'windows'):
            gate.read_expected(gate.EXPECTED, platform)


if __name__ == '__main__':
    unittest.main()
