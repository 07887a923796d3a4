#!/usr/bin/env python3
"""The include rules, coroutine rules and source list checks against copies of src/ with one
break planted in each: they must fail on every one, naming what broke, and pass on the
untouched copy.

    python3 scripts/test_source_checks.py
"""
import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_coroutine_rules as coroutines  # noqa: E402
import check_include_rules as rules  # noqa: E402
import check_source_lists as lists  # noqa: E402

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')


class IncludeRules(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='include-rules-')
        self.src = os.path.join(self.dir, 'src')
        shutil.copytree(SRC, self.src)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def plant(self, rel, line):
        """Appends line to src/rel (made if missing); returns its line number."""
        path = os.path.join(self.src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        text = ''
        if os.path.exists(path):
            with open(path, encoding='utf-8') as f:
                text = f.read()
        if text and not text.endswith('\n'):
            text += '\n'
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text + line + '\n')
        return text.count('\n') + 1

    def run_check(self):
        out = io.StringIO()
        code = rules.check(self.src, [], out=out)
        return code, out.getvalue()

    def test_clean_copy_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_preference_keys_outside_the_store_fail(self):
        line = self.plant('views/home_page.cpp', '#include "core/storage/preference_keys.h"')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('src/views/home_page.cpp:%d: includes "core/storage/preference_keys.h", '
                      'which only core/storage may include' % line, out)

    def test_transfer_including_download_fails(self):
        line = self.plant('core/download/transfer/transfer_client.cpp',
                          '#include "core/download/background_download_service.h"')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('src/core/download/transfer/transfer_client.cpp:%d: includes '
                      '"core/download/background_download_service.h": core/download/transfer '
                      'may include only' % line, out)

    def test_models_including_storage_fails(self):
        line = self.plant('models/project.h', '#include "core/storage/download_database.h"')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('src/models/project.h:%d:' % line, out)

    def test_widgets_including_views_fails(self):
        self.plant('widgets/toast.cpp', '#include "views/home_page.h"')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('widgets may include only core/**, models', out)

    def test_cli_including_widgets_fails(self):
        self.plant('cli/console.cpp', '#include "widgets/theme.h"')
        self.assertEqual(self.run_check()[0], 1)

    def test_qt_widgets_header_in_core_fails(self):
        line = self.plant('core/utils/log.cpp', '#include <QWidget>')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('src/core/utils/log.cpp:%d: includes <QWidget>, a Qt Widgets header' % line,
                      out)

    def test_qt_widgets_module_header_in_core_fails(self):
        self.plant('core/export/excel_export.cpp', '#include <QtWidgets/QDialog>')
        self.assertEqual(self.run_check()[0], 1)

    def test_folder_without_rule_fails(self):
        self.plant('core/newpart/thing.h', '#include "core/errors.h"')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('folder core/newpart has no entry in the rules table', out)

    def test_cycle_fails(self):
        # Both edges allowed by an exception, so only the cycle check can catch them.
        saved = list(rules.EXCEPTIONS)
        rules.EXCEPTIONS[:] = [
            ('core/utils/log.cpp', 'core/storage/write_queue.h', 'planted'),
        ]
        try:
            self.plant('core/utils/log.cpp', '#include "core/storage/write_queue.h"')
            code, out = self.run_check()
        finally:
            rules.EXCEPTIONS[:] = saved
        self.assertEqual(code, 1, out)
        self.assertIn('include cycle between folders: core/storage <-> core/utils', out)

    def test_unused_exception_fails(self):
        saved = list(rules.EXCEPTIONS)
        rules.EXCEPTIONS[:] = [('models/project.h', 'core/api/http_client.h', 'planted')]
        try:
            code, out = self.run_check()
        finally:
            rules.EXCEPTIONS[:] = saved
        self.assertEqual(code, 1, out)
        self.assertIn('exception no longer needed: src/models/project.h', out)


class CoroutineRules(unittest.TestCase):
    """Each planted coroutine is appended to a real file of the copy, so the check reads it
    among the code it always reads."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='coroutine-rules-')
        self.src = os.path.join(self.dir, 'src')
        shutil.copytree(SRC, self.src)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def plant(self, rel, code):
        """Appends code to src/rel; returns the line number of its line holding "//>"."""
        path = os.path.join(self.src, rel)
        with open(path, encoding='utf-8') as f:
            text = f.read()
        if not text.endswith('\n'):
            text += '\n'
        marked = next(i for i, line in enumerate(code.split('\n')) if '//>' in line)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text + code)
        return text.count('\n') + 1 + marked

    def run_check(self):
        out = io.StringIO()
        code = coroutines.check(self.src, out=out)
        return code, out.getvalue()

    def assert_fails(self, rel, code, expected):
        line = self.plant(rel, code)
        status, out = self.run_check()
        self.assertEqual(status, 1, out)
        self.assertIn('src/%s:%d: %s' % (rel, line, expected), out)
        self.assertIn('FAILED: 1 break(s) of the coroutine rules', out)

    def test_clean_copy_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_co_return_in_catch_fails(self):
        self.assert_fails('core/startup/server_address.cpp', '''
QCoro::Task<int> planted(QString text) {
    try {
        auto reading = probe(text);
        co_await reading;
    } catch (const LexoriaError &) {
        co_return 1; //>
    }
    co_return 0;
}
''', 'co_return inside a catch handler')

    def test_assigned_result_fails(self):
        self.assert_fails('cli/cmd_history.cpp', '''
QCoro::Task<qint64> planted(qint64 userId) {
    qint64 total = 0;
    auto counting = DownloadDatabase::instance().completedCount(userId, 1);
    total = co_await counting; //>
    co_return total;
}
''', 'co_await result assigned to an existing object (`total = co_await counting; //>`)')

    def test_member_assigned_result_fails(self):
        self.assert_fails('core/storage/write_queue.cpp', '''
QCoro::Task<> planted(std::shared_ptr<DbTask> task, QCoro::Task<QVariant> attempts) {
    task->value =
        co_await attempts; //>
}
''', 'co_await result assigned to an existing object')

    def test_compound_assigned_result_fails(self):
        self.assert_fails('core/download/interrupted_downloads.cpp', '''
QCoro::Task<int> planted(QCoro::Task<int> running) {
    int takenUp = 0;
    takenUp += co_await running; //>
    co_return takenUp;
}
''', 'co_await result assigned to an existing object')

    def test_temporary_operand_fails(self):
        self.assert_fails('views/login_page.cpp', '''
QCoro::Task<> planted(LoginPage *page) {
    co_await page->getKey(); //>
}
''', 'co_await on a temporary (`co_await page->getKey(); //>`)')

    def test_result_inside_an_expression_fails(self):
        self.assert_fails('core/storage/download_database.cpp', '''
QCoro::Task<qint64> planted(QCoro::Task<QVariant> task) {
    co_return (co_await task).toLongLong(); //>
}
''', 'co_await result used inside a larger expression')

    def test_reference_parameter_fails(self):
        self.assert_fails('core/download/download_recovery.cpp', '''
QCoro::Task<int> planted(const QString &name) { //>
    auto read = DownloadDatabase::instance().completedCount(1, name.size());
    const qint64 count = co_await read;
    co_return int(count);
}
''', 'coroutine parameter "const QString &name" taken by reference')

    def test_reference_parameter_of_a_lambda_fails(self):
        self.assert_fails('views/home_page.cpp', '''
void planted() {
    auto later = [](const QString &text) -> QCoro::Task<> { //>
        auto wait = lexoria::preciseSleep(text.size());
        co_await wait;
    };
}
''', 'coroutine parameter "const QString &text" taken by reference')

    def test_what_the_rules_allow_passes(self):
        self.plant('core/utils/async.cpp', '''
// co_await f(x); total = co_await t; in a comment does not count //>
QCoro::Task<int> planted(QCoro::Task<int> first, QCoro::Task<QList<int>> rows, Holder *holder) {
    const char *text = "x = co_await t;";
    co_await first;
    const int n = co_await holder->task;
    std::optional<std::pair<int, int>> pair = co_await *holder->pending;
    auto [a, b] = co_await holder->pair;
    const QList<int> &kept = co_await rows;
    co_return n + a + b + kept.size() + int(std::strlen(text));
}
QCoro::Task<qint64> notACoroutine(const QString &name) { return count(name); }
''')
        code, out = self.run_check()
        self.assertEqual(code, 0, out)


class SourceLists(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='source-lists-')
        self.src = os.path.join(self.dir, 'src')
        shutil.copytree(SRC, self.src)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_check(self):
        out = io.StringIO()
        return lists.check(self.src, out=out), out.getvalue()

    def test_clean_copy_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_unlisted_file_fails(self):
        with open(os.path.join(self.src, 'core', 'utils', 'stray.cpp'), 'w') as f:
            f.write('// not in any list\n')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('src/core/utils/stray.cpp is in no source list', out)

    def test_listed_file_gone_fails(self):
        os.remove(os.path.join(self.src, 'widgets', 'toast.h'))
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('names widgets/toast.h, which is not in src/', out)


if __name__ == '__main__':
    unittest.main()
