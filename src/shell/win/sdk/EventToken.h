// WebView2.h asks for "EventToken.h"; MinGW ships it as <eventtoken.h>.
#include <eventtoken.h>
