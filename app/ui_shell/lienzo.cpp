/*
 * Keeps each item's tags and mouse actions in QGraphicsItem data slots under two fixed keys.
 * TextoItem shifts every geometric query and its painting by an offset derived from the anchor, so
 * pos() stays the anchor point.
 */
#include "ui_shell/lienzo.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>

// Lets a QVariant hold the shared actions, so they can live in an item's data slot.
Q_DECLARE_METATYPE(std::shared_ptr<corvane::Acciones>)

namespace corvane {

namespace {
constexpr int DATO_TAGS = 0x4356'0001;
constexpr int DATO_ACCIONES = 0x4356'0002;
}  // namespace

void vista_en_pixeles(QGraphicsView* vista) {
    vista->setFrameShape(QFrame::NoFrame);
    vista->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vista->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vista->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    vista->setTransformationAnchor(QGraphicsView::NoAnchor);
    vista->setResizeAnchor(QGraphicsView::NoAnchor);
}

// Appends only the tags not yet present and keeps the existing order; a tag repeated in t is added
// once.
void poner_tags(QGraphicsItem* item, const QStringList& t) {
    QStringList todos = tags(item);
    for (const auto& x : t)
        if (!todos.contains(x)) todos << x;
    item->setData(DATO_TAGS, todos);
}

QStringList tags(const QGraphicsItem* item) {
    // A null item, or one without tags, gives an empty list.
    return item ? item->data(DATO_TAGS).toStringList() : QStringList();
}

bool tiene_tag(const QGraphicsItem* item, const QString& tag) {
    return tags(item).contains(tag);
}

QList<QGraphicsItem*> items_con_tag(const QGraphicsScene* escena, const QString& tag) {
    QList<QGraphicsItem*> r;
    // Ascending order puts the bottom-most item first.
    for (auto* i : escena->items(Qt::AscendingOrder))
        if (tiene_tag(i, tag)) r << i;
    return r;
}

// item must not be null. The reference points to the record held in the item's data, so later
// changes made through it are seen by acciones_de.
Acciones& acciones(QGraphicsItem* item) {
    auto a = acciones_de(item);
    if (!a) {
        a = std::make_shared<Acciones>();
        item->setData(DATO_ACCIONES, QVariant::fromValue(a));
    }
    return *a;
}

std::shared_ptr<Acciones> acciones_de(const QGraphicsItem* item) {
    if (!item) return nullptr;
    const QVariant v = item->data(DATO_ACCIONES);
    // The caller gets a shared owner, so the record stays alive while it is held, even if the
    // item's data is later replaced.
    return v.isValid() ? v.value<std::shared_ptr<Acciones>>() : nullptr;
}

TextoItem::TextoItem(const QString& texto, Ancla ancla, QGraphicsItem* padre)
    : QGraphicsSimpleTextItem(texto, padre), ancla_(ancla) {}

void TextoItem::set_ancla(Ancla a) {
    // The bounding box depends on the anchor, so the scene must be told before the anchor changes.
    prepareGeometryChange();
    ancla_ = a;
}

QPointF TextoItem::desplazamiento() const {
    const QRectF r = QGraphicsSimpleTextItem::boundingRect();
    // Starts centred on both axes; each switch then moves one axis to an edge. Example: a 40 × 16
    // text anchored se gets (−40, −16).
    double dx = -r.width() / 2, dy = -r.height() / 2;
    switch (ancla_) {
        case Ancla::nw:
        case Ancla::w:
        case Ancla::sw:
            dx = 0;
            break;
        case Ancla::ne:
        case Ancla::e:
        case Ancla::se:
            dx = -r.width();
            break;
        default:
            break;
    }
    switch (ancla_) {
        case Ancla::nw:
        case Ancla::n:
        case Ancla::ne:
            dy = 0;
            break;
        case Ancla::sw:
        case Ancla::s:
        case Ancla::se:
            dy = -r.height();
            break;
        default:
            break;
    }
    // Subtracting the base box's own top-left places that box, not the base origin, at the offset.
    return {dx - r.left(), dy - r.top()};
}

QRectF TextoItem::boundingRect() const {
    return QGraphicsSimpleTextItem::boundingRect().translated(desplazamiento());
}

QPainterPath TextoItem::shape() const {
    return QGraphicsSimpleTextItem::shape().translated(desplazamiento());
}

bool TextoItem::contains(const QPointF& punto) const {
    // Moves the point back into the base class's unshifted coordinates.
    return QGraphicsSimpleTextItem::contains(punto - desplazamiento());
}

void TextoItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* opcion, QWidget* widget) {
    painter->save();
    painter->translate(desplazamiento());
    QGraphicsSimpleTextItem::paint(painter, opcion, widget);
    painter->restore();
}

}  // namespace corvane
