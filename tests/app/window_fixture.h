// The main window of a window test and the questions about it that many suites ask: the list's
// captions, the status panels, the folder tree, the actions. Each suite builds the window its
// own way (scripted or real reader) into `window`.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QStringList>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

#include "app/folder_tree.h"
#include "app/main_window.h"
#include "app_test_support.h"

namespace orvex::app::apptest {

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void TearDown() override { window.reset(); }

    // The captions of the list's rows, top to bottom.
    QStringList Captions() const {
        QStringList out;
        const FileListModel& m = window->ListModel();
        for (int r = 0; r < m.rowCount(); ++r)
            out << m.data(m.index(r, 0), Qt::DisplayRole).toString();
        return out;
    }
    QString Panel(int i) const {
        return window->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i))->text();
    }
    QTreeWidget* Tree() const {
        return window->findChild<QTreeWidget*>(QStringLiteral("TreeView"));
    }
    // Shows the folder at path ("" for the root, "docs\\" for a folder below it).
    void SelectFolder(const char* path) {
        Tree()->setCurrentItem(NodeAtPath(Tree(), QString::fromUtf8(path)));
    }
    QAction* Action(const char* name) const {
        QAction* a = window->findChild<QAction*>(QLatin1String(name));
        EXPECT_NE(a, nullptr) << name;
        return a;
    }

    QTemporaryDir dir;
    ScriptedPrompter* prompter = nullptr; // set by suites that keep their prompter
    std::unique_ptr<TMain_F> window;
};

} // namespace orvex::app::apptest
