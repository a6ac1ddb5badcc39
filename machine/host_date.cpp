#include "machine/host_date.h"

#include "machine/machine.h"
#include "machine/platform.h"

bool machine_follow_host_date(Machine& m) {
    // The cheap test first: recognising the BIOS hashes the whole ROM.
    if (machine_app_running(m) || !machine_bios_recognized(m)) return false;
    const LocalDateTime t = platform_local_time();
    return machine_set_datetime(m, t.year, t.month, t.day, t.hour, t.minute, t.second, t.weekday);
}
