// Widgets in the corner of a tab bar (QTabWidget::setCornerWidget): never
// taller than the bar, so the page control keeps its height with them
// whatever their own font or content would ask for.
#pragma once

#include <QSize>
#include <QTabBar>

#include <algorithm>
#include <utility>

namespace km40r {

template <class Base> class TabCorner : public Base {
public:
    template <class... Args>
    explicit TabCorner(const QTabBar* bar, Args&&... args)
        : Base(std::forward<Args>(args)...), bar_(bar) {}
    QSize sizeHint() const override { return bounded(Base::sizeHint()); }
    QSize minimumSizeHint() const override { return bounded(Base::minimumSizeHint()); }

private:
    QSize bounded(QSize size) const {
        size.setHeight(
            std::min({size.height(), bar_->sizeHint().height(), bar_->minimumSizeHint().height()}));
        return size;
    }
    const QTabBar* bar_;
};

} // namespace km40r
