// Export worker: fetches one source frame per message and decodes it into a
// bitmap, off the page's thread. {id, url} → {id, bmp} (transferred) or
// {id, error} with the failure's text form ("Error: frame 404").
self.onmessage = async (e) => {
  const { id, url } = e.data;
  try {
    const r = await fetch(url);
    if (!r.ok) throw new Error(`frame ${r.status}`);
    const bmp = await createImageBitmap(await r.blob());
    self.postMessage({ id, bmp }, [bmp]);
  } catch (err) {
    self.postMessage({ id, error: String(err) });
  }
};
