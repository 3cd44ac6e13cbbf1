#include "app/folder_tree.h"

#include <QHash>
#include <QTreeWidget>

namespace orvex::app {

void BuildFolderTree(QTreeWidget* tree, const QString& rootText,
                     const std::vector<std::string>& folders, const QIcon& icon) {
    tree->setUpdatesEnabled(false);
    tree->clear();
    auto* root = new QTreeWidgetItem(tree, QStringList(rootText));
    root->setIcon(0, icon);
    // Children of each node by text; only needed while building.
    QHash<QTreeWidgetItem*, QHash<QString, QTreeWidgetItem*>> children;
    for (const std::string& f : folders) {
        const QString folder = QString::fromUtf8(f.data(), static_cast<qsizetype>(f.size()));
        // Text after the last "\" is not a folder component.
        const qsizetype last = folder.lastIndexOf(QLatin1Char('\\'));
        if (last < 0) continue;
        QTreeWidgetItem* node = root;
        for (QStringView component :
             QStringView(folder).left(last).split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            const QString text = component.toString();
            auto& siblings = children[node];
            auto it = siblings.constFind(text);
            if (it != siblings.cend()) {
                node = *it;
            } else {
                auto* child = new QTreeWidgetItem(node, QStringList(text));
                child->setIcon(0, icon);
                siblings.insert(text, child);
                node = child;
            }
        }
    }
    tree->setUpdatesEnabled(true);
}

QString NodePath(const QTreeWidgetItem* node) {
    QString path;
    for (; node && node->parent(); node = node->parent())
        path.prepend(node->text(0) + QLatin1Char('\\'));
    return path;
}

QTreeWidgetItem* ChildByName(QTreeWidgetItem* parent, const QString& name) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == name) return parent->child(i);
    return nullptr;
}

QTreeWidgetItem* NodeAtPath(QTreeWidget* tree, const QString& path) {
    QTreeWidgetItem* node = tree->topLevelItem(0);
    if (!node) return nullptr;
    const QStringList fields = path.split(QLatin1Char('\\'));
    for (const QString& raw : fields) {
        const QString field = raw.trimmed();
        if (field.isEmpty()) break;
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (node->child(i)->text(0).trimmed() == field) next = node->child(i);
        if (!next) break;
        node = next;
    }
    return node;
}

} // namespace orvex::app
