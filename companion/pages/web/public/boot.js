// Runs before the page draws: the theme (the desktop's light or dark, unless
// the pages keep a choice in local storage), the interface language the pages
// last learnt from the settings, and the page's kind for the style sheets.
(function () {
  "use strict";
  var root = document.documentElement;
  var stored = function (key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  };
  var dark = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  var applyTheme = function () {
    var chosen = stored("quillet.theme");
    var theme = chosen === "light" || chosen === "dark" ? chosen : dark && dark.matches ? "dark" : "light";
    root.setAttribute("data-theme", theme);
  };
  applyTheme();
  if (dark && dark.addEventListener) dark.addEventListener("change", applyTheme);
  window.addEventListener("storage", function (e) { if (e.key === "quillet.theme") applyTheme(); });
  var language = stored("quillet.uiLanguage");
  if (language && /^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$/.test(language)) root.setAttribute("lang", language);
})();
