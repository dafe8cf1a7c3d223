#pragma once

#include <string>

#include <QTextBrowser>

namespace ovt::ui {

/**
 * The agent's page view, used for the help page. Navigate takes a URL as the agent builds it:
 * "file://" followed by a local path exactly as the file system gives it, blanks included.
 */
class CWebBrowser2 : public QTextBrowser
{
    Q_OBJECT

public:
    explicit CWebBrowser2(QWidget* pParent = nullptr);

    /** Shows the page at url. A page that cannot be read leaves the view empty; nothing is reported. */
    void Navigate(const std::string& url);
    /** The URL of the last navigation, as it was given. */
    const std::string& LocationURL() const { return m_strLocationURL; }

private:
    std::string m_strLocationURL;
};

} // namespace ovt::ui
