window.__quilletFrameworkScript2 = true;
