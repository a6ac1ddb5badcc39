// The emulated clock following the host's local date and time, as the
// program's "OS Date/Time" choice and the libretro core do it. Only the BIOS
// revision machine_bios_recognized knows keeps the century where
// machine_set_datetime puts it, and a running app owns its clock, so the
// date is only written into the BIOS menu's clock.
#pragma once

struct Machine;

// Sets the RTC to the host's local date and time when the BIOS is the
// recognised revision and no instruction ran from flash during the last
// emulated second. True when the clock was set.
bool machine_follow_host_date(Machine& machine);
