// Keyboard shortcuts, zoom, the drag strip and the handling of links, downloads and new windows
// for every document of the main window. Runs before the document's own scripts; everything that
// needs the body or the page bridge waits for DOMContentLoaded.

const shortcuts = {
  '[': () => window.history.back(),
  ']': () => window.history.forward(),
  '-': () => zoomOut(),
  '=': () => zoomIn(),
  '+': () => zoomIn(),
  '0': () => setZoom('100%'),
  r: () => window.location.reload(),
  ArrowUp: () => scrollTo(0, 0),
  ArrowDown: () => scrollTo(0, document.body.scrollHeight),
};

function setZoom(zoom) {
  const html = document.getElementsByTagName('html')[0];
  html.style.zoom = zoom;
  window.localStorage.setItem('htmlZoom', zoom);
}

function zoomCommon(zoomChange) {
  const currentZoom = window.localStorage.getItem('htmlZoom') || '100%';
  setZoom(zoomChange(currentZoom));
}

function zoomIn() {
  zoomCommon((currentZoom) => `${Math.min(parseInt(currentZoom) + 10, 200)}%`);
}

function zoomOut() {
  zoomCommon((currentZoom) => `${Math.max(parseInt(currentZoom) - 10, 30)}%`);
}

function handleShortcut(event) {
  // Own properties only: a key name must never reach Object.prototype members.
  if (Object.prototype.hasOwnProperty.call(shortcuts, event.key)) {
    event.preventDefault();
    shortcuts[event.key]();
  }
}

function isDownloadLink(url) {
  const fileExtensions = [
    '3gp', '7z', 'ai', 'apk', 'avi', 'bmp', 'csv', 'dmg', 'doc', 'docx',
    'fla', 'flv', 'gif', 'gz', 'gzip', 'ico', 'iso', 'indd', 'jar', 'jpeg',
    'jpg', 'm3u8', 'mov', 'mp3', 'mp4', 'mpa', 'mpg', 'mpeg', 'msi', 'odt',
    'ogg', 'ogv', 'pdf', 'png', 'ppt', 'pptx', 'psd', 'rar', 'raw', 'rss',
    'svg', 'swf', 'tar', 'tif', 'tiff', 'ts', 'txt', 'wav', 'webm', 'webp',
    'wma', 'wmv', 'xls', 'xlsx', 'xml', 'zip', 'json', 'yaml', '7zip', 'mkv',
  ];
  const downloadLinkPattern = new RegExp(`\\.(${fileExtensions.join('|')})$`, 'i');
  return downloadLinkPattern.test(url);
}

function externalDownLoadLink() {
  // A site that serves its files through its own viewer: its links are never turned into downloads.
  const downloadExemptHosts = ['drive.google.com'];
  return downloadExemptHosts.includes(window.location.hostname);
}

function externalTargetLink() {
  // A link aggregator: every link of it that leaves the site opens in the default browser.
  const outsideOpenHosts = ['news.ycombinator.com'];
  return outsideOpenHosts.includes(window.location.hostname);
}

function setDefaultZoom() {
  const htmlZoom = window.localStorage.getItem('htmlZoom');
  if (htmlZoom) {
    setZoom(htmlZoom);
  }
}

function getFilenameFromUrl(url) {
  const urlPath = new URL(url).pathname;
  return urlPath.substring(urlPath.lastIndexOf('/') + 1);
}

document.addEventListener('DOMContentLoaded', () => {
  // Without the bridge this throws and nothing below is installed.
  const bridge = window.__KIRVANEL__;
  const appWindow = bridge.window.getCurrent();
  const invoke = bridge.invoke;

  if (!document.getElementById('quen-top-dom')) {
    const topDom = document.createElement('div');
    topDom.id = 'quen-top-dom';
    document.body.appendChild(topDom);
  }
  const domEl = document.getElementById('quen-top-dom');
  domEl.addEventListener('touchstart', () => {
    appWindow.startDragging();
  });
  domEl.addEventListener('mousedown', (e) => {
    e.preventDefault();
    // The second press of a double click must leave the window where it is.
    if (e.buttons === 1 && e.detail !== 2) {
      appWindow.startDragging();
    }
  });
  domEl.addEventListener('dblclick', () => {
    appWindow.isFullscreen().then((fullscreen) => {
      appWindow.setFullscreen(!fullscreen);
    });
  });

  if (!(window.quenConfig && window.quenConfig.disabled_web_shortcuts === true)) {
    document.addEventListener('keyup', (event) => {
      if (/windows|linux/i.test(navigator.userAgent) && event.ctrlKey) {
        handleShortcut(event);
      }
      if (/macintosh|mac os x/i.test(navigator.userAgent) && event.metaKey) {
        handleShortcut(event);
      }
    });
  }

  const isExternalLink = (url) => window.location.host !== new URL(url).host;

  // Blob and data addresses are saved through their own paths, never by address.
  const isSpecialDownload = (url) => ['blob', 'data'].some((prefix) => url.startsWith(prefix));

  const isDownloadRequired = (url, anchorElement, e) =>
    anchorElement.download || e.metaKey || e.ctrlKey || isDownloadLink(url);

  const handleExternalLink = (e, url) => {
    e.preventDefault();
    window.__KIRVANEL__.shell.open(url);
  };

  const handleDownloadLink = (e, url, filename) => {
    e.preventDefault();
    invoke('download_file', { params: { url, filename } });
  };

  const detectAnchorElementClick = (e) => {
    const anchorElement = e.target.closest('a');
    if (!anchorElement || !anchorElement.href) {
      return;
    }
    const target = anchorElement.target;
    anchorElement.target = '_self';
    const hrefUrl = new URL(anchorElement.href);
    const absoluteUrl = hrefUrl.href;
    const filename = anchorElement.download || getFilenameFromUrl(absoluteUrl);

    if (
      isExternalLink(absoluteUrl) &&
      (target === '_blank' || target === '_new' || externalTargetLink())
    ) {
      handleExternalLink(e, absoluteUrl);
      return;
    }

    if (
      isDownloadRequired(absoluteUrl, anchorElement, e) &&
      !externalDownLoadLink() &&
      !isSpecialDownload(absoluteUrl)
    ) {
      handleDownloadLink(e, absoluteUrl, filename);
    }
  };

  document.addEventListener('click', detectAnchorElementClick, true);

  const collectUrlToBlobs = () => {
    const backupCreateObjectURL = window.URL.createObjectURL;
    window.blobToUrlCaches = new Map();
    window.URL.createObjectURL = (blob) => {
      const url = backupCreateObjectURL.call(window.URL, blob);
      window.blobToUrlCaches.set(url, blob);
      return url;
    };
  };

  const convertBlobUrlToBinary = (blobUrl) =>
    new Promise((resolve) => {
      const blob = window.blobToUrlCaches.get(blobUrl);
      const reader = new FileReader();
      // A failed read never settles: no call is made.
      reader.onload = () => resolve(Array.from(new Uint8Array(reader.result)));
      reader.readAsArrayBuffer(blob);
    });

  const downloadFromBlobUrl = (blobUrl, filename) => {
    convertBlobUrlToBinary(blobUrl).then((binary) => {
      invoke('download_file_by_binary', { params: { filename, binary } });
    });
  };

  const downloadFromDataUri = (dataUri, filename) => {
    const binary = Array.from(atob(dataUri.split(',')[1]), (c) => c.charCodeAt(0));
    invoke('download_file_by_binary', { params: { filename, binary } });
  };

  const detectDownloadByCreateAnchor = () => {
    const createEle = document.createElement;
    document.createElement = (el) => {
      const element = createEle.call(document, el);
      if (el === 'a') {
        element.addEventListener(
          'click',
          (event) => {
            const url = element.href;
            const filename = element.download || getFilenameFromUrl(url);
            if (window.blobToUrlCaches.has(url)) {
              downloadFromBlobUrl(url, filename);
            } else if (url.startsWith('data:')) {
              downloadFromDataUri(url, filename);
            } else if (isDownloadLink(url) || element.hostname !== window.location.host) {
              handleExternalLink(event, url);
            }
          },
          true,
        );
      }
      return element;
    };
  };

  collectUrlToBlobs();
  detectDownloadByCreateAnchor();

  const originalWindowOpen = window.open;
  window.open = function (url, name, specs) {
    const features = specs === undefined ? '' : String(specs);
    if (name === 'AppleAuthentication') {
      // Sign in with Apple runs in its own popup.
    } else if (features.includes('height=') || features.includes('width=')) {
      // A sized window is a login or payment popup: keep it inside the main window.
      window.location.href = url;
    } else if (url !== undefined && url !== null && url !== '') {
      const baseUrl = window.location.origin + window.location.pathname;
      const hrefUrl = new URL(url, baseUrl);
      window.__KIRVANEL__.shell.open(hrefUrl.href);
    }
    return originalWindowOpen.call(window, url, name, specs);
  };

  try {
    setDefaultZoom();
  } catch (e) {
    console.log(e);
  }

  // Keys that an input method is composing with belong to the input method, not to the page.
  document.addEventListener(
    'keydown',
    (e) => {
      if (e.keyCode === 229) {
        e.stopPropagation();
      }
    },
    true,
  );
});
