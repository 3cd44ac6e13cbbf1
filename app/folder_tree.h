// The folder tree of the open archive, derived from the catalog's distinct folder texts.
#pragma once

#include <QIcon>
#include <QString>

#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace orvex::app {

// Replaces the tree's nodes: the root (rootText), and below it one node per folder component
// of each folder text, split at "\" (empty components skipped, so "\docs\" and "docs\" meet in
// one node). Siblings keep the order in which their folders come; a child is found among its
// siblings by its exact text through a hash, so a wide folder costs no linear scans.
void BuildFolderTree(QTreeWidget* tree, const QString& rootText,
                     const std::vector<std::string>& folders, const QIcon& icon = QIcon());

// The node path: the texts below the root down to the node, each followed by "\"; "" for the
// root (and for no node).
QString NodePath(const QTreeWidgetItem* node);

// The deepest node along path: from the root, each "\"-separated component (trimmed) selects
// the first child whose trimmed text equals it, case-sensitively; the walk stops at the first
// component without a node. Null only when the tree is empty.
QTreeWidgetItem* NodeAtPath(QTreeWidget* tree, const QString& path);

// The child of parent whose text equals name exactly, or null.
QTreeWidgetItem* ChildByName(QTreeWidgetItem* parent, const QString& name);

} // namespace orvex::app
