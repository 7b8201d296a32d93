#ifndef MODELCHANGES_H
#define MODELCHANGES_H

#include <QAbstractItemModel>
#include <QSet>
#include <QSignalSpy>
#include <QVector>

// What a model announced since it was made: resets, rows that came, went or moved, layout
// changes, and the roles that dataChanged named.
class ModelChanges
{
public:
    explicit ModelChanges(QAbstractItemModel *model)
        : registered(registerTypes())
        , resets(model, &QAbstractItemModel::modelReset)
        , insertions(model, &QAbstractItemModel::rowsInserted)
        , removals(model, &QAbstractItemModel::rowsRemoved)
        , moves(model, &QAbstractItemModel::rowsMoved)
        , layouts(model, &QAbstractItemModel::layoutChanged)
        , changes(model, &QAbstractItemModel::dataChanged)
    { }

    // A dataChanged without roles names every role, as -1.
    QSet<int> changedRoles() const
    {
        QSet<int> roles;
        for (const QList<QVariant> &change : changes) {
            const QVector<int> named = change.at(2).value<QVector<int>>();
            if (named.isEmpty())
                roles.insert(-1);
            for (const int role : named)
                roles.insert(role);
        }
        return roles;
    }

    // Rows inserted, removed or moved, or the whole model reset.
    int rowChanges() const
    {
        return resets.count() + insertions.count() + removals.count() + moves.count();
    }

    // The spies record the arguments of layoutChanged too.
    static bool registerTypes()
    {
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
        return true;
    }

    bool registered;
    QSignalSpy resets;
    QSignalSpy insertions;
    QSignalSpy removals;
    QSignalSpy moves;
    QSignalSpy layouts;
    QSignalSpy changes;
};

#endif // MODELCHANGES_H
