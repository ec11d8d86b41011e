#include "measure/measure.h"

#include "gpib/gpib.h"

void preset(WindowPort& window) {
    window.append_result(u"Instrument Preset");
    gpib_write(instrument_ud, u"RFC RFC1");
    gpib_write(instrument_ud, u"IP");
    // The analyzer needs the time to preset; the window handles no events meanwhile.
    window.pause_ms(1500);
    window.append_result(u"  ------------->>> End of Preset\r\n\r\n");
}
