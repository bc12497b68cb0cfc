// The notice box that the program's download notices are shown in (window.quenToast).
document.addEventListener('DOMContentLoaded', () => {
  function quenToast(msg) {
    const m = document.createElement('div');
    // Notices may carry markup, such as a bold file name.
    m.innerHTML = msg;
    m.style.cssText =
      'max-width:60%;min-width: 80px;padding:0 12px;height: 32px;color: rgb(255, 255, 255);' +
      'line-height: 32px;text-align: center;border-radius: 8px;position: fixed;bottom:24px;' +
      'right: 28px;z-index: 999999;background: rgba(0, 0, 0,.8);font-size: 13px;';
    document.body.appendChild(m);
    setTimeout(() => {
      const d = 0.5;
      m.style.transition = `transform ${d}s ease-in, opacity ${d}s ease-in`;
      m.style.opacity = '0';
      setTimeout(() => {
        document.body.removeChild(m);
      }, d * 1000);
    }, 3000);
  }

  window.quenToast = quenToast;
});
