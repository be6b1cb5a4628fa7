#include "app/VelkaroApplication.h"

#include <QIcon>

int main(int argc, char** argv) {
    VelkaroApplication::prepareProcess();
    VelkaroApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/velkaro.png")));
    return app.run();
}
