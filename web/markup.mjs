// The page templates' markup as the build writes it: without comments (but
// the build's own @markers) and without indentation.
export const compactMarkup = (html) =>
  html.replace(/<!--(?!@)[\s\S]*?-->/g, '').replace(/\n\s+/g, '\n');
