window.__quilletFrameworkScript5 = true;
