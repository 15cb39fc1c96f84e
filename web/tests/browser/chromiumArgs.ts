// Debian's Chromium as the browser tests start it, through playwright-core: headless, no sandbox
// as root, no background networking, component updates or sync, a fresh profile.
// Each context opens a browser window of its own, for which Chromium starts the address bar's
// suggestion popups (pages of its own, in renderer processes of their own) and one spare renderer
// besides: three processes no test looks at, which took about three times the CPU time of the
// session's own page. They are turned off.
export const CHROMIUM = process.env.QS_CHROMIUM ?? '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-dev-shm-usage',
  '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup,SpareRendererForSitePerProcess',
];
