#include "UIToolkit/VelmarCalloutIconTemplateContentLine.h"

#include "UIToolkit/VelmarLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace Velmar {
namespace UIToolkit {

VelmarCalloutIconTemplateContentLine::VelmarCalloutIconTemplateContentLine(const QString& iconPath,
                                                                           const QString& text)
{
    setObjectName(QStringLiteral("VelmarCalloutIconTemplateContentLine"));
    mLayout = new QHBoxLayout(this);
    mLayout->setObjectName(QStringLiteral("horizontalLayout"));
    mLayout->setSpacing(10);
    mLayout->setContentsMargins(0, 0, 0, 0);
    mLineIcon = new QLabel(this);
    mLineIcon->setObjectName(QStringLiteral("lineIcon"));
    mLineIcon->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    mLineIcon->setFixedWidth(45);
    mLineIcon->setAlignment(Qt::AlignCenter);
    mLayout->addWidget(mLineIcon);
    mLineText = new VelmarLabel(this);
    mLineText->setObjectName(QStringLiteral("linetext"));
    mLineText->setLabelType(VelmarLabel::DialogDescription);
    mLineText->setWordWrap(true);
    mLayout->addWidget(mLineText);

    mLineText->setText(text);
    if (iconPath.isEmpty())
        mLineIcon->hide();
    else
        mLineIcon->setPixmap(QPixmap(iconPath));
}

} // namespace UIToolkit
} // namespace Velmar
