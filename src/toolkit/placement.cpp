/*
 * Places child widgets inside a parent without a Qt layout. Each parent gets one manager, which
 * keeps its placements in the order they were added and goes through them all again after an
 * addition, a resize or a layout request. Stacked widgets each take a strip off the space left by
 * earlier ones, so call order decides who sits nearest the edge; relative ones are measured
 * against the whole parent and take no space.
 */
#include "toolkit/placement.h"

#include <QEvent>
#include <QPointer>
#include <cmath>
#include <vector>

#include "toolkit/program_values.h"

namespace {

struct Placement {
    enum class Kind { relative, top, bottom };
    // Becomes null when the widget is deleted, so the entry can outlive it.
    QPointer<QWidget> widget;
    Kind kind;
    double relative_x = 0, relative_y = 0, relative_width = 0, relative_height = 0;
    int padding_y = 0, padding_x = 0;
};

// Lays out the children of one parent each time it is resized or a child's natural size changes.
class PlacementManager : public QObject {
  public:
    explicit PlacementManager(QWidget* parent) : QObject(parent), parent_(parent) { parent->installEventFilter(this); }

    // The manager is found among the parent's own children, so no table is needed and it is
    // destroyed with the parent.
    static PlacementManager* of(QWidget* parent) {
        for (QObject* child : parent->children()) {
            if (auto* manager = dynamic_cast<PlacementManager*>(child)) return manager;
        }
        return new PlacementManager(parent);
    }

    void add(Placement placement) {
        placements_.push_back(placement);
        arrange();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt posts a LayoutRequest to a parent without a layout when a visible child's size hint
        // changes.
        if (watched == parent_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
            arrange();
        }
        return false;
    }

  private:
    void arrange() {
        QRect space = parent_->rect();
        for (const Placement& placement : placements_) {
            QWidget* widget = placement.widget;
            // A deleted widget gives its strip back to the others; a hidden one keeps it.
            if (widget == nullptr) continue;
            const QSize natural = natural_size(widget);
            if (placement.kind == Placement::Kind::relative) {
                const int width = placement.relative_width > 0
                                      ? static_cast<int>(std::lround(placement.relative_width * parent_->width()))
                                      : natural.width();
                const int height = placement.relative_height > 0
                                       ? static_cast<int>(std::lround(placement.relative_height * parent_->height()))
                                       : natural.height();
                // The relative point is the widget's centre: 0.5 of a parent 800 wide is 400, so a
                // widget 300 wide starts at 250.
                const int centre_x = static_cast<int>(std::lround(placement.relative_x * parent_->width()));
                const int centre_y = static_cast<int>(std::lround(placement.relative_y * parent_->height()));
                widget->setGeometry(centre_x - width / 2, centre_y - height / 2, width, height);
                continue;
            }
            // Only the width gives way: 400 wanted in a space of 300 with padding 10 becomes 280,
            // and never goes below 0.
            const int width = std::max(0, std::min(natural.width(), space.width() - 2 * placement.padding_x));
            const int height = natural.height();
            const int left = space.left() + (space.width() - width) / 2;
            if (placement.kind == Placement::Kind::top) {
                widget->setGeometry(left, space.top() + placement.padding_y, width, height);
                // The padding counts above and below: height 30 with padding 5 takes 40.
                space.setTop(space.top() + height + 2 * placement.padding_y);
            } else {
                // QRect::bottom() is the last row inside, hence the + 1: in a height of 600 it is
                // 599, and a widget 30 high with padding 5 starts at 565.
                widget->setGeometry(left, space.bottom() + 1 - placement.padding_y - height, width, height);
                space.setBottom(space.bottom() - height - 2 * placement.padding_y);
            }
        }
    }

    QWidget* parent_;
    std::vector<Placement> placements_;
};

void add_placement(const Placement& placement) {
    // The widget must already have its parent here.
    PlacementManager::of(placement.widget->parentWidget())->add(placement);
}

}  // namespace

QSize natural_size(const QWidget* widget) {
    // The maximum is applied last and wins; a fixed size therefore comes out exactly, whatever the
    // hints say.
    return widget->sizeHint()
        .expandedTo(widget->minimumSizeHint())
        .expandedTo(widget->minimumSize())
        .boundedTo(widget->maximumSize());
}

void place_centred(QWidget* window, int width, int height) {
    window->resize(width, height);
    window->move(screen_width / 2 - width / 2, screen_height / 2 - height / 2);
}

// A width or height of 0 keeps the widget's natural one.
void place_relative(QWidget* widget, double relative_x, double relative_y, double relative_width,
                    double relative_height) {
    add_placement({.widget = widget,
                   .kind = Placement::Kind::relative,
                   .relative_x = relative_x,
                   .relative_y = relative_y,
                   .relative_width = relative_width,
                   .relative_height = relative_height});
}

void stack_top(QWidget* widget, int padding_y, int padding_x) {
    add_placement({.widget = widget, .kind = Placement::Kind::top, .padding_y = padding_y, .padding_x = padding_x});
}

void stack_bottom(QWidget* widget, int padding_y, int padding_x) {
    add_placement({.widget = widget, .kind = Placement::Kind::bottom, .padding_y = padding_y, .padding_x = padding_x});
}
