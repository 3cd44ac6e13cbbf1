#include "app/folder_tree.h"

#include <gtest/gtest.h>

#include <QTreeWidget>

#include "app_test_support.h"

namespace orvex::app {
namespace {

// "root(a(b),c)" style outline of a tree, children in order.
QString Outline(const QTreeWidgetItem* n) {
    QString s = n->text(0);
    if (n->childCount() == 0) return s;
    QStringList kids;
    for (int i = 0; i < n->childCount(); ++i)
        kids << Outline(n->child(i));
    return s + QLatin1Char('(') + kids.join(QLatin1Char(',')) + QLatin1Char(')');
}

class FolderTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { apptest::EnsureApplication(); }
};

TEST_F(FolderTreeTest, BuildsNodesFromFolderTexts) {
    struct Case {
        const char* what;
        std::vector<std::string> folders;
        const char* outline;
    } cases[] = {
        {"top level only", {""}, "x.zip"},
        {"ancestors created", {"", "docs\\a\\"}, "x.zip(docs(a))"},
        {"leading backslash meets the plain form", {"\\docs\\", "docs\\img\\"}, "x.zip(docs(img))"},
        {"doubled separators skipped", {"a\\\\b\\"}, "x.zip(a(b))"},
        {"siblings in query order", {"b\\", "a\\", "b\\c\\"}, "x.zip(b(c),a)"},
        {"exact text: case variants are siblings",
         {"Docs\\a\\", "docs\\b\\"},
         "x.zip(Docs(a),docs(b))"},
        {"text after the last separator is no folder", {"c:"}, "x.zip"},
        {"a colon is an ordinary character", {"c:\\d\\"}, "x.zip(c:(d))"},
    };
    QTreeWidget tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildFolderTree(&tree, QStringLiteral("x.zip"), c.folders);
        ASSERT_EQ(tree.topLevelItemCount(), 1);
        EXPECT_EQ(Outline(tree.topLevelItem(0)), QString::fromUtf8(c.outline));
    }
}

TEST_F(FolderTreeTest, NodePathsAndSelectionByPath) {
    QTreeWidget tree;
    EXPECT_EQ(NodeAtPath(&tree, QStringLiteral("docs\\")), nullptr);
    BuildFolderTree(&tree, QStringLiteral("x.zip"), {"docs\\img\\", "docs\\txt\\", "src\\"});
    QTreeWidgetItem* root = tree.topLevelItem(0);
    EXPECT_EQ(NodePath(root), QString());
    EXPECT_EQ(NodePath(root->child(0)->child(1)), QStringLiteral("docs\\txt\\"));
    struct Case {
        const char* path;
        const char* found;
    } cases[] = {
        {"", ""},
        {"docs\\txt\\", "docs\\txt\\"},
        {"docs\\gone\\", "docs\\"}, // deepest existing node
        {"DOCS\\", ""},             // case-sensitive
        {" docs \\img\\", "docs\\img\\"},
        {"src", "src\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(NodePath(NodeAtPath(&tree, QString::fromUtf8(c.path))),
                  QString::fromUtf8(c.found));
    }
    EXPECT_EQ(ChildByName(root, QStringLiteral("src")), root->child(1));
    EXPECT_EQ(ChildByName(root, QStringLiteral("SRC")), nullptr);
}

} // namespace
} // namespace orvex::app
