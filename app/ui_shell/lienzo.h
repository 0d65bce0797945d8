#pragma once

// Canvas vocabulary on top of QGraphicsScene: tags on items, mouse actions
// bound to single items, and a text item anchored at a point.

#include <QFont>
#include <QGraphicsItem>
#include <QGraphicsSimpleTextItem>
#include <QPointF>
#include <QStringList>
#include <functional>
#include <memory>

class QGraphicsScene;
class QGraphicsView;

namespace corvane {

// Items that react to the mouse carry this tag: a press on them never moves
// the window.
inline const QString TAG_UI = QStringLiteral("ui");

// Makes `vista` show its scene in the view's own pixels: no frame, no
// scroll bars, the scene's origin at the top-left corner, no anchors.
void vista_en_pixeles(QGraphicsView* vista);

void poner_tags(QGraphicsItem* item, const QStringList& tags);
QStringList tags(const QGraphicsItem* item);
bool tiene_tag(const QGraphicsItem* item, const QString& tag);
QList<QGraphicsItem*> items_con_tag(const QGraphicsScene* escena, const QString& tag);

// Left-button actions of one item, with the pointer's screen position. A
// drag and a release go to the item that took the press, wherever the
// pointer is by then.
struct Acciones {
    std::function<void(QPointF)> pulsar;
    std::function<void(QPointF)> arrastrar;
    std::function<void(QPointF)> soltar;
};
Acciones& acciones(QGraphicsItem* item);                           // made on first use
std::shared_ptr<Acciones> acciones_de(const QGraphicsItem* item);  // null when none

// Where a text sits relative to its point, as compass points.
enum class Ancla { centro, n, ne, e, se, s, sw, w, nw };

// A text whose position is its anchor point: changing its text or font keeps
// that point where it is, and scaling the canvas moves only the point.
class TextoItem : public QGraphicsSimpleTextItem {
public:
    enum { Type = UserType + 0x4356 };
    TextoItem(const QString& texto, Ancla ancla, QGraphicsItem* padre = nullptr);

    int type() const override { return Type; }
    Ancla ancla() const { return ancla_; }
    void set_ancla(Ancla a);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    bool contains(const QPointF& punto) const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* opcion, QWidget* widget) override;

private:
    QPointF desplazamiento() const;
    Ancla ancla_;
};

}  // namespace corvane
