#pragma once

// The SDS view: the form, the two-row list and the right-hand history.

#include <utility>
#include <vector>

#include "ui_main/vista.h"

namespace corvane {

class VistaSds : public VistaPantalla {
public:
    using VistaPantalla::VistaPantalla;

    void construye() override;
    void pinta() override;

    std::vector<std::pair<TextoItem*, TextoItem*>> sds_lineas, sds_hist;
};

}  // namespace corvane
