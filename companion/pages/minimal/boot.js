// The minimal page set: shows the product name until the web client
// replaces these pages.
document.addEventListener("DOMContentLoaded", () => {
  const root = document.getElementById("root");
  const heading = document.createElement("h1");
  heading.textContent = "Quillet";
  root.appendChild(heading);
});
