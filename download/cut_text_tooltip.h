// The tooltip of a list cell whose text its column cuts: the whole text, so a name or a status
// that does not fit can still be read. A cell that shows all of its text has no tooltip. Both the
// main window's record list and the download dialog's file list use it.
#pragma once

#include <QStringList>
#include <QStyledItemDelegate>

class QAbstractItemView;

class CCutTextToolTip : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the cell at `index`, drawn in `option.rect`, shows its text cut short.
    bool TextIsCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

// The width a column needs to show each of `texts` whole in a cell of `view`, in its font and
// style, with the margins and grid line the cell draws around the text.
int CellWidthFor(const QAbstractItemView& view, const QStringList& texts);
