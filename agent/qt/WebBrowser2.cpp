#include "agent/qt/WebBrowser2.h"

#include <string_view>

#include <QFileInfo>
#include <QTextDocument>
#include <QUrl>

namespace ovt::ui {

namespace {

constexpr std::string_view kFileScheme = "file://";

// The path after "file://" is not escaped, so it is taken as a local path rather than parsed.
QUrl PageUrl(const std::string& url)
{
    if (url.starts_with(kFileScheme))
        return QUrl::fromLocalFile(QString::fromStdString(url.substr(kFileScheme.size())));
    return QUrl(QString::fromStdString(url));
}

bool IsReadablePage(const QUrl& url)
{
    const QFileInfo page(url.toLocalFile());
    return url.isLocalFile() && page.isFile() && page.isReadable();
}

} // namespace

CWebBrowser2::CWebBrowser2(QWidget* pParent) : QTextBrowser(pParent)
{
    setOpenExternalLinks(true);
    document()->setDocumentMargin(2 * fontMetrics().averageCharWidth());
}

void CWebBrowser2::Navigate(const std::string& url)
{
    m_strLocationURL = url;
    const QUrl page = PageUrl(url);
    if (!IsReadablePage(page))
        clear();
    else if (page == source())
        reload(); // a new navigation reads the page again, also when it is the one shown
    else
        setSource(page);
}

} // namespace ovt::ui
